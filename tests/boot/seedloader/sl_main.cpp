// The seed test loader: a 64-bit EFI application that does what a boot
// loader supplying its own seed does. It installs a random seed table of 16
// bytes (in pool memory) under the seed table's GUID, then loads \img.efi
// from the volume it was started from and starts it with the load options
// "console=ttyS0". It reports on the firmware console with lines beginning
// "SL ".
#include "efi/efi_data_records.h"
#include "efi/efi_records.h"
#include "lib/types.h"
#include "tests/boot/app-memory/test_app_memory.h"

// Prepares a configuration table, then loads and starts a second image and reports how that ended.
// sl_efi_main stores the system table and the boot services table first, because put, pool and
// boot read them. Boot services go through boot, which picks a function by slot number and hands
// it to call. A step that stops the run ends in give_up, whose status becomes the entry point's
// result.
#define SL_EFIAPI __attribute__((ms_abi))

extern "C" {
efi_status_t SL_EFIAPI sl_efi_main(u64 image, efi_system_table_64_t *st);
}

namespace {

constexpr u32 kEarlierSeedBytes = 16;

efi_system_table_64_t *systab;
efi_boot_services_64_t *bs;

// The function type is rebuilt from the argument types as passed, so nothing converts them to the
// firmware's prototype. Callers must cast each argument to the width they mean, as in (u64)0.
template <typename... A> efi_status_t call(u64 fn, A... args)
{
    using F = efi_status_t(SL_EFIAPI *)(A...);
    return ((F)(uptr)fn)(args...);
}

template <typename... A> efi_status_t boot(unsigned k, A... args) { return call(bs->fn[k], args...); }

void put(const char *text)
{
    u16 buf[128];
    int n = 0;
    // A pass adds at most two units: a newline met with n at 124 leaves n at 126, and the
    // terminator still fits in the 128.
    for (const char *p = text; *p && n < 125; p++) {
        if (*p == '\n')
            buf[n++] = '\r';
        buf[n++] = (u8)*p;
    }
    buf[n] = 0;
    auto *con = (efi_simple_text_output_64_t *)(uptr)systab->con_out;
    call(con->output_string, con, (const u16 *)buf);
}

efi_status_t give_up(const char *what, efi_status_t status)
{
    put("SL failed: ");
    put(what);
    put("\n");
    return status;
}

void *pool(u64 size)
{
    void *p = nullptr;
    if (boot(EFI_BS_ALLOCATE_POOL, (u32)EFI_LOADER_DATA, size, &p) != EFI_SUCCESS)
        return nullptr;
    return p;
}

u64 path_body(const u8 *p)
{
    u64 n = 0;
    for (;;) {
        auto *node = (const efi_device_path_node *)(p + n);
        // A length below the 4-byte header ends the walk too; a length of 0 would otherwise loop
        // for ever.
        if (node->type == EFI_DEV_END_PATH || node->length < 4)
            return n;
        n += node->length;
    }
}

// The device's path, a file-path node "\img.efi", the end node.
void *image_path(const void *device)
{
    static const char16_t name[] = u"\\img.efi";
    u64 body = path_body((const u8 *)device);
    // The name counts its terminating zero: 9 units of 2 bytes plus the 4-byte header make 22.
    u64 node = sizeof(efi_device_path_node) + sizeof name;
    u8 *p = (u8 *)pool(body + node + sizeof(efi_device_path_node));
    if (!p)
        return nullptr;
    memcpy(p, device, body);
    efi_device_path_node file = {EFI_DEV_MEDIA, EFI_DEV_MEDIA_FILE, (u16)node};
    memcpy(p + body, &file, sizeof file);
    memcpy(p + body + sizeof file, name, sizeof name);
    efi_device_path_node end = {EFI_DEV_END_PATH, EFI_DEV_END_ENTIRE, 4};
    memcpy(p + body + node, &end, sizeof end);
    return p;
}

} // namespace

efi_status_t SL_EFIAPI sl_efi_main(u64 image, efi_system_table_64_t *st)
{
    systab = st;
    bs = (efi_boot_services_64_t *)(uptr)st->boottime;
    auto *seed = (kestu_efi_random_seed *)pool(sizeof(kestu_efi_random_seed) + kEarlierSeedBytes);
    if (!seed)
        return give_up("pool", EFI_OUT_OF_RESOURCES);
    seed->size = kEarlierSeedBytes;
    for (u32 i = 0; i < kEarlierSeedBytes; i++)
        seed->bits[i] = (u8)(0xa0 + i);
    efi_guid_t seed_guid = RANDOM_SEED_TABLE_GUID;
    // The firmware keeps the pointer rather than a copy, so the pool block has to stay allocated
    // from here on.
    if (boot(EFI_BS_INSTALL_CONFIGURATION_TABLE, &seed_guid, (void *)seed) != EFI_SUCCESS)
        return give_up("InstallConfigurationTable", EFI_LOAD_ERROR);
    put("SL installed a seed table of 16 bytes\n");

    efi_guid_t li_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    efi_guid_t dp_guid = EFI_GUID(0x09576e91, 0x6d3f, 0x11d2, 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b);
    efi_loaded_image_64_t *self = nullptr;
    void *device = nullptr;
    // The order matters: self is read in the second call, after the first has filled it.
    if (boot(EFI_BS_HANDLE_PROTOCOL, image, &li_guid, (void **)&self) != EFI_SUCCESS ||
        boot(EFI_BS_HANDLE_PROTOCOL, self->device_handle, &dp_guid, &device) != EFI_SUCCESS)
        return give_up("no device path of the volume", EFI_NOT_FOUND);
    void *path = image_path(device);
    u64 child = 0;
    // With no source buffer given, the firmware reads the file that the path names.
    if (!path || boot(EFI_BS_LOAD_IMAGE, (u32)0, image, path, (void *)nullptr, (u64)0, &child) != EFI_SUCCESS)
        return give_up("LoadImage \\img.efi", EFI_LOAD_ERROR);
    // Static storage keeps the string in place while the child runs, since load_options holds just
    // its address.
    static const char16_t options[] = u"console=ttyS0";
    efi_loaded_image_64_t *li = nullptr;
    if (boot(EFI_BS_HANDLE_PROTOCOL, child, &li_guid, (void **)&li) == EFI_SUCCESS) {
        li->load_options = (u64)(uptr)options;
        li->load_options_size = sizeof options;
    }
    put("SL starting \\img.efi\n");
    // Control comes back here when the child exits or cannot be started; either way its status is
    // passed on.
    efi_status_t status = boot(EFI_BS_START_IMAGE, child, (void *)nullptr, (void *)nullptr);
    return give_up("the image returned", status);
}
