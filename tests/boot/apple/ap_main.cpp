// The Apple stand-in: an EFI application of the tests (PE32+ for 64-bit
// firmware, PE32 for 32-bit firmware) that makes the firmware look like
// Apple's to the image it carries. It sets the system table's
// FirmwareVendor to L"Apple", installs a device-properties protocol
// (version 0x10000, a fixed blob of AP_BLOB_SIZE bytes) and, on 64-bit
// firmware, an apple_set_os protocol of version 2 whose calls it reports
// on the console ("AP: set_os_vendor <text>", "AP: set_os_version <text>"),
// then loads the embedded image from memory, hands it its own load options
// and starts it. Lines of its own begin "AP: ".
#include "lib/types.h"
#include "tests/boot/app-memory/test_app_memory.h"
#include "tests/boot/handover/ho_records.h"

#define AP_BLOB_SIZE 200u

typedef uptr ap_handle;
#if defined(__x86_64__)
typedef u64 ap_status;
#else
typedef u32 ap_status;
#endif
#define AP_BUFFER_TOO_SMALL ((ap_status)(EFI_BUFFER_TOO_SMALL | (EFI_BUFFER_TOO_SMALL >> 32)))

typedef ap_status(HO_EFIAPI *ap_output_string_fn)(void *, const u16 *);
typedef ap_status(HO_EFIAPI *ap_install_protocol_fn)(ap_handle *, const efi_guid_t *, u32, void *);
typedef ap_status(HO_EFIAPI *ap_handle_protocol_fn)(ap_handle, const efi_guid_t *, void **);
typedef ap_status(HO_EFIAPI *ap_load_image_fn)(u8, ap_handle, void *, void *, uptr, ap_handle *);
typedef ap_status(HO_EFIAPI *ap_start_image_fn)(ap_handle, uptr *, u16 **);

extern "C" {
extern const u8 ap_image_start[], ap_image_end[];
ap_status HO_EFIAPI ap_efi_main(ap_handle image, ho_system_table *st);
}

static ho_system_table *systab;
static ho_boot_services *bs;

static void put(const char *text)
{
    u16 buf[128];
    int n = 0;
    for (; *text && n < 120; text++) {
        if (*text == '\n')
            buf[n++] = '\r';
        buf[n++] = (u8)*text;
    }
    buf[n] = 0;
    ho_text_output *out = (ho_text_output *)(uptr)systab->con_out;
    ((ap_output_string_fn)(uptr)out->output_string)(out, buf);
}

static u8 blob[AP_BLOB_SIZE];
static const u16 apple_vendor[] = {'A', 'p', 'p', 'l', 'e', 0};

// The properties protocol: a version word, three unused services, then
// get_all_properties.
struct ap_properties {
    uptr version;
    uptr unused[3];
    uptr get_all;
};

static ap_status HO_EFIAPI ap_get_all(ap_properties *, void *buffer, u32 *size)
{
    u32 room = *size;
    *size = AP_BLOB_SIZE;
    if (!buffer || room < AP_BLOB_SIZE)
        return AP_BUFFER_TOO_SMALL;
    memcpy(buffer, blob, AP_BLOB_SIZE);
    return 0;
}

struct ap_set_os {
    u64 version;
    u64 set_os_version;
    u64 set_os_vendor;
};

static ap_status HO_EFIAPI ap_set_os_version(const char *text)
{
    put("AP: set_os_version ");
    put(text);
    put("\n");
    return 0;
}

static ap_status HO_EFIAPI ap_set_os_vendor(const char *text)
{
    put("AP: set_os_vendor ");
    put(text);
    put("\n");
    return 0;
}

static ap_properties properties;
static ap_set_os set_os;

static void install(const efi_guid_t &guid, void *iface)
{
    ap_handle handle = 0;
    ((ap_install_protocol_fn)(uptr)bs->fn[EFI_BS_INSTALL_PROTOCOL_INTERFACE])(&handle, &guid, 0, iface);
}

ap_status HO_EFIAPI ap_efi_main(ap_handle image, ho_system_table *st)
{
    systab = st;
    bs = (ho_boot_services *)(uptr)st->boottime;
    for (u32 i = 0; i < AP_BLOB_SIZE; i++)
        blob[i] = (u8)(i * 7 + 3);
    st->fw_vendor = (uptr)apple_vendor;

    properties.version = 0x10000;
    properties.get_all = (uptr)&ap_get_all;
    const efi_guid_t props_guid =
        EFI_GUID(0x91bd12fe, 0xf6c3, 0x44fb, 0xa5, 0xb7, 0x51, 0x22, 0xab, 0x30, 0x3a, 0xe0);
    install(props_guid, &properties);
#if defined(__x86_64__)
    set_os.version = 2;
    set_os.set_os_version = (uptr)&ap_set_os_version;
    set_os.set_os_vendor = (uptr)&ap_set_os_vendor;
    const efi_guid_t set_os_guid =
        EFI_GUID(0xc5c5da95, 0x7d5c, 0x45e6, 0xb2, 0xf1, 0x3f, 0xd5, 0x2b, 0xb1, 0x00, 0x77);
    install(set_os_guid, &set_os);
#endif
    put("AP: Apple stand-in installed\n");

    ap_handle child = 0;
    ap_status s = ((ap_load_image_fn)(uptr)bs->fn[EFI_BS_LOAD_IMAGE])(
        0, image, nullptr, (void *)ap_image_start, (uptr)(ap_image_end - ap_image_start), &child);
    if (s) {
        put("AP: FAIL LoadImage\n");
        return s;
    }
    // The image's command line: this application's own load options.
    const efi_guid_t li_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    ho_loaded_image *mine = nullptr, *its = nullptr;
    ((ap_handle_protocol_fn)(uptr)bs->fn[EFI_BS_HANDLE_PROTOCOL])(image, &li_guid, (void **)&mine);
    ((ap_handle_protocol_fn)(uptr)bs->fn[EFI_BS_HANDLE_PROTOCOL])(child, &li_guid, (void **)&its);
    if (mine && its) {
        its->load_options = mine->load_options;
        its->load_options_size = mine->load_options_size;
    }
    return ((ap_start_image_fn)(uptr)bs->fn[EFI_BS_START_IMAGE])(child, nullptr, nullptr);
}
