// The hand-over test loader: an EFI application (PE32+ for 64-bit firmware,
// PE32 for 32-bit firmware) that boots the image the way a loader of the EFI
// hand-over protocol does. It reads \bootimage and \cmdline from the volume
// it was started from, loads the protected-mode part of the image, builds a
// boot_params (zeroed, the image's setup header copied, the command line,
// its own loader type) and calls the hand-over entry of its own width:
//   64-bit: protected-mode start + handover_offset + 0x200, System V
//           (image handle, system table, boot_params);
//   32-bit: protected-mode start + handover_offset, cdecl (same arguments).
// A file \secure_boot holding one digit presets boot_params.secure_boot, as
// a loader that has found out the Secure Boot state itself does.
// With a file \road that begins "sectors" it builds boot_params from the
// image's first two sectors instead (everything from byte 0 to 0x3ff,
// the rest zeroed), as loaders that copy whole sectors do: the sentinel
// byte and the header's fill outside the setup header come along.
// A file \load_below holding a hexadecimal address makes the loader place
// the image below it, in just the pages the image spans (the PE image's
// size from its protected-mode start), as a loader that knows the stub
// unpacks the kernel elsewhere may do.
// With a file \road that begins "compat" (32-bit firmware only) it instead
// starts the image the way firmware that can run the image's 64-bit code
// from 32-bit firmware does: it loads the PE sections, installs a loaded-
// image record for the image (its command line as UTF-16 load options) on a
// new handle, and calls the 32-bit entry named by the image's .compat record
// (cdecl: image handle, system table).
// With a file \fill_low (64-bit firmware) it takes every free range below
// 4 GiB of at least 4 MiB before the hand-over, so that the kernel's slot
// can only lie above 4 GiB.
// It reports each step on the firmware console with lines beginning "HO: ".
#include "boot/bootparam.h"
#include "lib/types.h"
#include "tests/boot/app-memory/test_app_memory.h"
#include "tests/boot/handover/ho_records.h"

// The loader type this loader writes into boot_params; the boot test finds
// it in the test kernel's report.
#define HO_TYPE_OF_LOADER 0x14

#define HO_HDR_MAGIC 0x53726448u         // "HdrS"
#define HO_MIN_VERSION 0x20b             // handover_offset exists
#define HO_HANDOVER_64_DELTA 0x200
#define HO_SETUP_HEADER_START 0x1f1
#define HO_WHOLE_SECTORS 0x400
#define HO_BELOW_4G 0xffffffffull
#define HO_POISON 0xa5

typedef uptr ho_handle;
typedef efi_status_t ho_status;

#if defined(__x86_64__)
typedef u64 ho_native_status;
static ho_status widen(ho_native_status s) { return s; }
static uptr narrow(ho_status s) { return s; }
#else
typedef u32 ho_native_status;
static ho_status widen(ho_native_status s)
{
    return (s & 0x80000000u) ? (EFI_ERROR_BIT | (s & 0x7fffffffu)) : s;
}
static uptr narrow(ho_status s) { return (u32)(s | (s >> 32)); }
#endif

typedef ho_native_status(HO_EFIAPI *ho_output_string_fn)(void *, const u16 *);
typedef ho_native_status(HO_EFIAPI *ho_handle_protocol_fn)(ho_handle, const efi_guid_t *, void **);
typedef ho_native_status(HO_EFIAPI *ho_allocate_pages_fn)(u32, u32, uptr, u64 *);
typedef ho_native_status(HO_EFIAPI *ho_get_memory_map_fn)(uptr *, void *, uptr *, uptr *, u32 *);
typedef ho_native_status(HO_EFIAPI *ho_exit_fn)(ho_handle, uptr, uptr, void *);
typedef ho_native_status(HO_EFIAPI *ho_install_protocol_fn)(ho_handle *, const efi_guid_t *, u32, void *);
typedef ho_native_status(HO_EFIAPI *ho_open_volume_fn)(void *, ho_file **);
typedef ho_native_status(HO_EFIAPI *ho_file_open_fn)(ho_file *, ho_file **, const u16 *, u64, u64);
typedef ho_native_status(HO_EFIAPI *ho_file_read_fn)(ho_file *, uptr *, void *);
typedef ho_native_status(HO_EFIAPI *ho_file_get_position_fn)(ho_file *, u64 *);
typedef ho_native_status(HO_EFIAPI *ho_file_set_position_fn)(ho_file *, u64);

#if defined(__x86_64__)
typedef void (*ho_handover_fn)(uptr, uptr, boot_params *);
#else
typedef void(__attribute__((cdecl)) * ho_handover_fn)(uptr, uptr, boot_params *);
#endif
typedef u32 (*ho_compat_fn)(uptr, uptr);   // cdecl: called on 32-bit firmware only

#define HO_COMPAT_RECORD_ENTRY 1
#define HO_MACHINE_I386 0x14c
#define HO_EFI_NATIVE_INTERFACE 0

static ho_handle image_handle;
static ho_system_table *systab;
static ho_boot_services *bs;

extern "C" {
ho_native_status HO_EFIAPI ho_efi_main(ho_handle image, ho_system_table *st);
}

template <typename F> static F fn(uptr address)
{
    return (F)address;
}

// --- console --------------------------------------------------------------

static void put(const char *text)
{
    u16 buf[128];
    int n = 0;
    for (; *text; text++) {
        if (*text == '\n')
            buf[n++] = '\r';
        buf[n++] = (u8)*text;
        if (n >= 120 || !text[1]) {
            buf[n] = 0;
            ho_text_output *out = (ho_text_output *)(uptr)systab->con_out;
            fn<ho_output_string_fn>(out->output_string)(out, buf);
            n = 0;
        }
    }
}

static void put_hex(u64 v)
{
    char buf[19];
    int n = 18;
    buf[n] = 0;
    do {
        buf[--n] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    buf[--n] = 'x';
    buf[--n] = '0';
    put(buf + n);
}

static void fact(const char *key, u64 v)
{
    put("HO: ");
    put(key);
    put("=");
    put_hex(v);
    put("\n");
}

[[noreturn]] static void give_up(const char *what, ho_status s)
{
    put("HO: FAIL ");
    put(what);
    put(" ");
    put_hex(s);
    put("\n");
    fn<ho_exit_fn>(bs->fn[EFI_BS_EXIT])(image_handle, narrow(s), 0, nullptr);
    for (;;)
        __asm__ volatile("hlt");
}

static void must(ho_native_status s, const char *what)
{
    if (widen(s) != EFI_SUCCESS)
        give_up(what, widen(s));
}

// --- memory and files -------------------------------------------------------

// Pages below limit (at most 4 GiB, so that every address fits the 32-bit
// fields of boot_params and of the 32-bit entry).
static u8 *pages_below(u64 limit, u64 size, u32 memory_type)
{
    u64 address = limit;
    uptr count = (uptr)((size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE);
    must(fn<ho_allocate_pages_fn>(bs->fn[EFI_BS_ALLOCATE_PAGES])(EFI_ALLOCATE_MAX_ADDRESS, memory_type,
                                                               count, &address),
         "AllocatePages");
    return (u8 *)(uptr)address;
}

static u8 *pages_below_4g(u64 size, u32 memory_type)
{
    return pages_below(HO_BELOW_4G, size, memory_type);
}

static ho_loaded_image *own_image;

static ho_file *open_root()
{
    const efi_guid_t li_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    const efi_guid_t fs_guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
    void *li = nullptr;
    must(fn<ho_handle_protocol_fn>(bs->fn[EFI_BS_HANDLE_PROTOCOL])(image_handle, &li_guid, &li),
         "HandleProtocol(LOADED_IMAGE)");
    own_image = (ho_loaded_image *)li;
    void *fs = nullptr;
    ho_handle device = (ho_handle)own_image->device_handle;
    must(fn<ho_handle_protocol_fn>(bs->fn[EFI_BS_HANDLE_PROTOCOL])(device, &fs_guid, &fs),
         "HandleProtocol(SIMPLE_FILE_SYSTEM)");
    ho_file *root = nullptr;
    must(fn<ho_open_volume_fn>(((ho_simple_fs *)fs)->open_volume)(fs, &root), "OpenVolume");
    return root;
}

// Reads a whole file into fresh pages below 4 GiB, with one zero byte after
// it; returns null (and size 0) when the file does not exist.
static u8 *read_file(ho_file *root, const char16_t *name, u64 *size)
{
    ho_file *f = nullptr;
    *size = 0;
    ho_native_status s = fn<ho_file_open_fn>(root->fn[EFI_FILE_OPEN])(root, &f, (const u16 *)name, EFI_FILE_MODE_READ, 0);
    if (widen(s) == EFI_NOT_FOUND)
        return nullptr;
    must(s, "Open");
    must(fn<ho_file_set_position_fn>(f->fn[EFI_FILE_SET_POSITION])(f, ~0ull), "SetPosition(end)");
    must(fn<ho_file_get_position_fn>(f->fn[EFI_FILE_GET_POSITION])(f, size), "GetPosition");
    must(fn<ho_file_set_position_fn>(f->fn[EFI_FILE_SET_POSITION])(f, 0), "SetPosition(0)");
    u8 *buf = pages_below_4g(*size + 1, EFI_LOADER_DATA);
    uptr done = 0;
    while (done < *size) {
        uptr chunk = (uptr)(*size - done);
        must(fn<ho_file_read_fn>(f->fn[EFI_FILE_READ])(f, &chunk, buf + done), "Read");
        if (chunk == 0)
            give_up("Read: short file", 0);
        done += chunk;
    }
    buf[*size] = 0;
    return buf;
}

// --- the hand-over ------------------------------------------------------------

static const setup_header *image_header(const u8 *image, u64 size)
{
    if (size < 0x400)
        give_up("image too small", size);
    const setup_header *h = (const setup_header *)(image + HO_SETUP_HEADER_START);
    if (h->header != HO_HDR_MAGIC || h->version < HO_MIN_VERSION)
        give_up("no setup header of version 2.11 or later", h->version);
    u16 need = HO_WIDTH_BITS == 64 ? XLF_HANDOVER_EFI64 : XLF_HANDOVER_EFI32;
    if (!(h->xloadflags & need))
        give_up("image offers no hand-over entry of this width", h->xloadflags);
    return h;
}

// boot_params as the hand-over protocol asks: zeroed, the image's setup
// header copied (from 0x1f1 to the end named by the jump at 0x200), or the
// image's first two sectors whole, then the loader's own fields.
static boot_params *build_boot_params(const u8 *image, const char *cmdline, bool whole_sectors)
{
    boot_params *bp = (boot_params *)pages_below_4g(BOOT_PARAMS_SIZE, EFI_LOADER_DATA);
    memset(bp, 0, BOOT_PARAMS_SIZE);
    if (whole_sectors) {
        memcpy(bp, image, HO_WHOLE_SECTORS);
    } else {
        usize end = 0x202 + image[0x201];
        if (end > HO_SETUP_HEADER_START + sizeof(setup_header))
            end = HO_SETUP_HEADER_START + sizeof(setup_header);
        memcpy((u8 *)bp + HO_SETUP_HEADER_START, image + HO_SETUP_HEADER_START,
               end - HO_SETUP_HEADER_START);
    }
    bp->hdr.type_of_loader = HO_TYPE_OF_LOADER;
    bp->hdr.cmd_line_ptr = (u32)(uptr)cmdline;
    bp->ext_cmd_line_ptr = 0;
    return bp;
}

static const char *trimmed_cmdline(ho_file *root)
{
    static const char16_t name[] = u"\\cmdline";
    u64 size = 0;
    char *text = (char *)read_file(root, name, &size);
    if (!text) {
        text = (char *)pages_below_4g(1, EFI_LOADER_DATA);
        text[0] = 0;
        return text;
    }
    while (size && (text[size - 1] == '\n' || text[size - 1] == '\r'))
        text[--size] = 0;
    return text;
}

// --- the .compat road --------------------------------------------------------

static u32 le32(const u8 *p) { return *(const u32 *)p; }
static u16 le16(const u8 *p) { return *(const u16 *)p; }

// Loads the PE image as firmware does: SizeOfImage bytes, zeroed, the
// headers and each section's file data at its virtual address.
static u8 *load_pe(const u8 *file, u64 size, u32 *image_size, const u8 **sections, u32 *count)
{
    u32 pe = le32(file + 0x3c);
    if (pe + 24 > size || le32(file + pe) != 0x00004550)
        give_up("no PE header", pe);
    const u8 *coff = file + pe + 4;
    *count = le16(coff + 2);
    const u8 *opt = coff + 20;
    *sections = opt + le16(coff + 16);
    *image_size = le32(opt + 56);
    u32 headers = le32(opt + 60);
    u8 *base = pages_below_4g(*image_size, EFI_LOADER_CODE);
    memset(base, 0, *image_size);
    memcpy(base, file, headers);
    for (u32 i = 0; i < *count; i++) {
        const u8 *sh = *sections + i * 40;
        u32 vsize = le32(sh + 8), va = le32(sh + 12), raw = le32(sh + 16), at = le32(sh + 20);
        u32 n = raw < vsize ? raw : vsize;
        if ((u64)at + n > size || (u64)va + vsize > *image_size)
            give_up("PE section outside the file or the image", i);
        memcpy(base + va, file + at, n);
    }
    return base;
}

// The 32-bit entry named by the .compat section's records.
static u32 compat_entry(const u8 *base, const u8 *sections, u32 count)
{
    static const char name[8] = {'.', 'c', 'o', 'm', 'p', 'a', 't', 0};
    for (u32 i = 0; i < count; i++) {
        const u8 *sh = sections + i * 40;
        bool same = true;
        for (int k = 0; k < 8; k++)
            same = same && sh[k] == (u8)name[k];
        if (!same)
            continue;
        const u8 *r = base + le32(sh + 12);
        const u8 *end = r + le32(sh + 8);
        while (r + 8 <= end && r[0] != 0 && r[1] != 0) {
            if (r[0] == HO_COMPAT_RECORD_ENTRY && le16(r + 2) == HO_MACHINE_I386)
                return le32(r + 4);
            r += r[1];
        }
    }
    give_up("no i386 entry in a .compat section", 0);
}

[[noreturn]] static void start_compat(const u8 *file, u64 size, const char *cmdline)
{
    if (HO_WIDTH_BITS != 32)
        give_up("the .compat road needs 32-bit firmware", EFI_UNSUPPORTED);
    u32 image_size = 0, count = 0;
    const u8 *sections = nullptr;
    u8 *base = load_pe(file, size, &image_size, &sections, &count);
    uptr entry = (uptr)base + compat_entry(base, sections, count);

    usize n = 0;
    while (cmdline[n])
        n++;
    u16 *options = (u16 *)pages_below_4g((n + 1) * 2, EFI_LOADER_DATA);
    for (usize i = 0; i <= n; i++)
        options[i] = (u8)cmdline[i];
    ho_loaded_image *li = (ho_loaded_image *)pages_below_4g(sizeof(ho_loaded_image), EFI_LOADER_DATA);
    memset(li, 0, sizeof(*li));
    li->revision = 0x1000;
    li->parent_handle = image_handle;
    li->system_table = (uptr)systab;
    li->device_handle = own_image->device_handle;
    li->load_options_size = (u32)((n + 1) * 2);
    li->load_options = (uptr)options;
    li->image_base = (uptr)base;
    li->image_size = image_size;
    li->image_code_type = EFI_LOADER_CODE;
    li->image_data_type = EFI_LOADER_DATA;
    const efi_guid_t li_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    ho_handle handle = 0;
    must(fn<ho_install_protocol_fn>(bs->fn[EFI_BS_INSTALL_PROTOCOL_INTERFACE])(&handle, &li_guid,
                                                                             HO_EFI_NATIVE_INTERFACE, li),
         "InstallProtocolInterface(LOADED_IMAGE)");
    fact("image_base", (uptr)base);
    fact("image_size", image_size);
    fact("entry", entry);
    put("HO: calling efi32_image_entry\n");
    u32 status = fn<ho_compat_fn>(entry)(handle, (uptr)systab);
    fact("efi32_image_entry returned", status);
    give_up("the .compat entry returned", widen(status));
}

// The digit of \secure_boot into bp->secure_boot; no such file leaves it.
static void preset_secure_boot(ho_file *root, boot_params *bp)
{
    static const char16_t name[] = u"\\secure_boot";
    u64 size = 0;
    const char *text = (const char *)read_file(root, name, &size);
    if (text && size && text[0] >= '0' && text[0] <= '9')
        bp->secure_boot = (u8)(text[0] - '0');
}

// The address of \load_below, or 0 when there is no such file.
static u64 load_limit(ho_file *root)
{
    static const char16_t name[] = u"\\load_below";
    u64 size = 0;
    const char *text = (const char *)read_file(root, name, &size);
    u64 v = 0;
    for (u64 i = 0; text && i < size; i++) {
        char c = text[i];
        if (i < 2 && (c == '0' || c == 'x'))
            continue;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            break;
        v = v * 16 + (u64)d;
    }
    return v;
}

#define HO_FILL_LOW_MIN 0x400000ull
#define HO_MAP_BUFFER 0x10000

// Takes (as loader data) every free range below 4 GiB of at least 4 MiB;
// returns the bytes taken.
static u64 fill_low_memory(void)
{
    u8 *map = pages_below_4g(HO_MAP_BUFFER, EFI_LOADER_DATA);
    uptr map_size = HO_MAP_BUFFER, key = 0, desc_size = 0;
    u32 desc_version = 0;
    must(fn<ho_get_memory_map_fn>(bs->fn[EFI_BS_GET_MEMORY_MAP])(&map_size, map, &key, &desc_size,
                                                               &desc_version),
         "GetMemoryMap");
    u64 taken = 0;
    for (uptr off = 0; desc_size && off + desc_size <= map_size; off += desc_size) {
        const efi_memory_desc_t *d = (const efi_memory_desc_t *)(map + off);
        u64 start = d->phys_addr, end = d->phys_addr + d->num_pages * EFI_PAGE_SIZE;
        if (d->type != EFI_CONVENTIONAL_MEMORY || start >= HO_BELOW_4G)
            continue;
        if (end > HO_BELOW_4G + 1)
            end = HO_BELOW_4G + 1;
        if (end - start < HO_FILL_LOW_MIN)
            continue;
        u64 address = start;
        if (widen(fn<ho_allocate_pages_fn>(bs->fn[EFI_BS_ALLOCATE_PAGES])(
                EFI_ALLOCATE_ADDRESS, EFI_LOADER_DATA, (uptr)((end - start) / EFI_PAGE_SIZE), &address)) ==
            EFI_SUCCESS)
            taken += end - start;
    }
    return taken;
}

static bool file_exists(ho_file *root, const char16_t *name)
{
    u64 size = 0;
    return read_file(root, name, &size) != nullptr;
}

// \road begins with the word `want`.
static bool road_is(ho_file *root, const char *want)
{
    static const char16_t name[] = u"\\road";
    u64 size = 0;
    const char *text = (const char *)read_file(root, name, &size);
    if (!text)
        return false;
    usize i = 0;
    for (; want[i]; i++)
        if (i >= size || text[i] != want[i])
            return false;
    return true;
}

ho_native_status HO_EFIAPI ho_efi_main(ho_handle image, ho_system_table *st)
{
    image_handle = image;
    systab = st;
    bs = (ho_boot_services *)(uptr)st->boottime;
    put(HO_WIDTH_BITS == 64 ? "HO: hand-over loader, 64-bit\n" : "HO: hand-over loader, 32-bit\n");

    ho_file *root = open_root();
    static const char16_t image_name[] = u"\\bootimage";
    u64 size = 0;
    const u8 *file = read_file(root, image_name, &size);
    if (!file)
        give_up("no \\bootimage", EFI_NOT_FOUND);
    const char *cmdline = trimmed_cmdline(root);
    if (road_is(root, "compat"))
        start_compat(file, size, cmdline);
    const setup_header *h = image_header(file, size);

    u32 setup_sects = h->setup_sects ? h->setup_sects : 4;
    u64 pm_offset = (u64)(setup_sects + 1) * 512;
    u64 pm_size = size - pm_offset;
    u64 room = h->init_size > pm_size ? h->init_size : pm_size;
    u64 limit = load_limit(root);
    if (limit) {
        u32 pe = le32(file + 0x3c);
        if (pe + 24 + 60 > size || le32(file + pe) != 0x00004550)
            give_up("no PE header for the image's span", pe);
        u64 span = le32(file + pe + 24 + 56) - pm_offset;
        room = span > pm_size ? span : pm_size;
    } else {
        limit = HO_BELOW_4G;
    }
    // The loaded image spans init_size bytes (or the image's own span below
    // a limit). What lies beyond the file is filled with garbage, as a
    // careless loader may leave it: the hand-over entries must clear the
    // zero-initialised area themselves.
    u8 *load = pages_below(limit, room, EFI_LOADER_CODE);
    memcpy(load, file + pm_offset, (usize)pm_size);
    memset(load + pm_size, HO_POISON, (usize)(room - pm_size));
    boot_params *bp = build_boot_params(file, cmdline, road_is(root, "sectors"));
    preset_secure_boot(root, bp);
    fact("secure_boot", bp->secure_boot);

    uptr entry = (uptr)load + h->handover_offset + (HO_WIDTH_BITS == 64 ? HO_HANDOVER_64_DELTA : 0);
    fact("load", (uptr)load);
    fact("room", room);
    fact("init_size", h->init_size);
    fact("poisoned", room - pm_size);
    fact("boot_params", (uptr)bp);
    fact("entry", entry);
    static const char16_t fill_name[] = u"\\fill_low";
    if (file_exists(root, fill_name))
        fact("filled_below_4g", fill_low_memory());
    put(HO_WIDTH_BITS == 64 ? "HO: calling efi64_handover_entry\n" : "HO: calling efi32_handover_entry\n");
    fn<ho_handover_fn>(entry)(image, (uptr)st, bp);
    give_up("the hand-over entry returned", EFI_LOAD_ERROR);
}
