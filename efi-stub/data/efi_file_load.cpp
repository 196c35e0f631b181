// Files named by an option of the load options ("initrd=" items), each by a
// device-path text or relative to the image's own volume, read one after
// another into one buffer of whole pages.
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/data/efi_data.h"

void *efi_text_to_path_protocol;

// EFI_FILE_INFO header and name area of the file in hand.
static u8 file_info_buffer[EFI_FILE_INFO_BUFFER_SIZE] __attribute__((aligned(8)));

static u16 *file_name(void) { return (u16 *)(file_info_buffer + sizeof(efi_file_info_t)); }

// Where the walk through the load options stands.
struct option_cursor {
    const u16 *at;
    u32 left; // units
};

// The files' buffer: its pages, the size they were allocated for, the bytes
// loaded so far.
struct file_buffer {
    u64 base;
    u64 allocated;
    u64 total;
};

// The value after the next prefix that is followed by at least one unit,
// copied into the name area. False when there is no such prefix.
static bool next_option_value(option_cursor *c, const u16 *option, u32 option_units)
{
    while (c->left > option_units) {
        if (memcmp(c->at, option, option_units * 2) == 0)
            break;
        c->at++;
        c->left--;
    }
    if (c->left <= option_units)
        return false;
    c->at += option_units;
    c->left -= option_units;
    while (c->left && (*c->at == '/' || *c->at == '\\')) {
        c->at++;
        c->left--;
    }
    u16 *name = file_name();
    u32 n = 0;
    while (c->left && n < EFI_FILE_NAME_UNITS - 1) {
        u16 unit = *c->at++;
        c->left--;
        if (unit == 0 || unit == '\n' || unit == ' ')
            break;
        name[n++] = unit;
    }
    name[n] = 0;
    return true;
}

// Finds the next prefix followed by at least one unit and copies the name
// after it into the name area. False when there is none. An empty name (the
// prefix before the options' closing NUL, or before a space) names no file
// and the search goes on.
static bool next_file_name(option_cursor *c, const u16 *option, u32 option_units)
{
    for (;;) {
        if (!next_option_value(c, option, option_units))
            return false;
        if (file_name()[0])
            return true;
    }
}

static u64 efi_text_to_device_path(const u16 *text)
{
    u64 proto = (u64)(uptr)efi_text_to_path_protocol;
    u64 fn = efi_read_field(proto, BOOT_OFFSET_OF(efi_device_path_from_text_64_t, convert_text_to_device_path),
                            BOOT_OFFSET_OF(efi_device_path_from_text_32_t, convert_text_to_device_path));
    // The result is a pointer, not a status: taken as the firmware returns it.
    if (efi_is_native_64bit)
        return efi_call_native(fn, text);
    return (u32)efi32_firmware_call((u32)fn, (u64)(uptr)text, 0, 0, 0, 0, 0, 0, 0);
}

static efi_status_t efi_open_volume(u64 fs, u64 *root)
{
    *root = 0;
    return efi_call_record(fs, BOOT_OFFSET_OF(efi_simple_file_system_64_t, open_volume),
                           BOOT_OFFSET_OF(efi_simple_file_system_32_t, open_volume), (void *)(uptr)fs, root);
}

static void efi_file_close(u64 file)
{
    efi_call_record(file, BOOT_OFFSET_OF(efi_file_protocol_64_t, close), BOOT_OFFSET_OF(efi_file_protocol_32_t, close),
                    (void *)(uptr)file);
}

static efi_status_t efi_own_volume(void *image, u64 *root)
{
    efi_guid_t guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
    u64 device = efi_read_field((u64)(uptr)image, BOOT_OFFSET_OF(efi_loaded_image_64_t, device_handle),
                                BOOT_OFFSET_OF(efi_loaded_image_32_t, device_handle));
    u64 fs = 0;
    efi_status_t status = efi_bs_call(EFI_BS_HANDLE_PROTOCOL, (void *)(uptr)device, &guid, &fs);
    if (efi_error(status)) {
        efi_log_printf(EFI_MSG_FS_PROTO);
        return status;
    }
    status = efi_open_volume(fs, root);
    if (efi_error(status))
        efi_log_printf(EFI_MSG_OPEN_VOLUME);
    return status;
}

// The volume that the name's device-path text names; EFI_NOT_FOUND or
// EFI_UNSUPPORTED sends the caller to the image's own volume. On success
// the name area holds the path within that volume.
static efi_status_t efi_named_volume(u64 *root)
{
    if (!efi_text_to_path_protocol) {
        efi_guid_t guid = EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID;
        u64 proto = 0;
        if (efi_error(efi_bs_call(EFI_BS_LOCATE_PROTOCOL, &guid, (void *)nullptr, &proto)))
            return EFI_UNSUPPORTED;
        efi_text_to_path_protocol = (void *)(uptr)proto;
    }
    u64 path = efi_text_to_device_path(file_name());
    efi_guid_t guid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
    u64 handle = 0, fs = 0;
    if (efi_error(efi_bs_call(EFI_BS_LOCATE_DEVICE_PATH, &guid, &path, &handle)) ||
        efi_error(efi_bs_call(EFI_BS_HANDLE_PROTOCOL, (void *)(uptr)handle, &guid, &fs)))
        return EFI_NOT_FOUND;
    const efi_device_path_node *node = (const efi_device_path_node *)(uptr)path;
    if (node->type != EFI_DEV_MEDIA || node->sub_type != EFI_DEV_MEDIA_FILE) {
        efi_log_printf(EFI_MSG_DEVICE_PATH_NODE, node->type, node->sub_type);
        return EFI_LOAD_ERROR;
    }
    u32 units = node->length > sizeof(*node) ? (node->length - sizeof(*node)) / 2 : 0;
    if (units > EFI_FILE_NAME_UNITS - 1)
        units = EFI_FILE_NAME_UNITS - 1;
    memcpy(file_name(), node + 1, units * 2);
    file_name()[units] = 0;
    efi_status_t status = efi_open_volume(fs, root);
    if (efi_error(status))
        efi_log_printf(EFI_MSG_OPEN_VOLUME);
    return status;
}

static efi_status_t efi_file_root(void *image, u64 *root)
{
    efi_status_t status = efi_named_volume(root);
    if (status == EFI_NOT_FOUND || status == EFI_UNSUPPORTED)
        status = efi_own_volume(image, root);
    return status;
}

// Open and GetInfo; on failure nothing is left open but root.
static efi_status_t efi_file_open(u64 root, u64 *file, u64 *file_size)
{
    for (u16 *p = file_name(); *p; p++)
        if (*p == '/')
            *p = '\\';
    *file = 0;
    efi_status_t status = efi_call_record(root, BOOT_OFFSET_OF(efi_file_protocol_64_t, open),
                                          BOOT_OFFSET_OF(efi_file_protocol_32_t, open), (void *)(uptr)root, file,
                                          file_name(), efi_u64{EFI_FILE_MODE_READ}, efi_u64{0});
    if (efi_error(status)) {
        efi_log_printf(EFI_MSG_OPEN_FILE, (const wchar_t *)file_name());
        return status;
    }
    efi_guid_t info_id = EFI_FILE_INFO_ID;
    u64 info_size = EFI_FILE_INFO_BUFFER_SIZE;
    status = efi_call_record(*file, BOOT_OFFSET_OF(efi_file_protocol_64_t, get_info),
                             BOOT_OFFSET_OF(efi_file_protocol_32_t, get_info), (void *)(uptr)*file, &info_id,
                             &info_size, (void *)file_info_buffer);
    if (efi_error(status)) {
        efi_log_printf(EFI_MSG_FILE_INFO);
        efi_file_close(*file);
        return status;
    }
    *file_size = ((const efi_file_info_t *)file_info_buffer)->file_size;
    return EFI_SUCCESS;
}

// Whole pages for total + more bytes, the loaded bytes moved over.
static efi_status_t efi_grow_buffer(file_buffer *b, u64 more, u64 soft_limit, u64 hard_limit)
{
    u64 need = b->total + more;
    if ((need + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE <= (b->total + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE)
        return EFI_SUCCESS;
    u64 fresh = 0;
    efi_status_t status;
    if (soft_limit < hard_limit) {
        status = efi_alloc_pages_below_limit(need, &fresh, soft_limit);
        if (status == EFI_OUT_OF_RESOURCES)
            status = efi_alloc_pages_below_limit(need, &fresh, hard_limit);
    } else {
        status = efi_alloc_pages_below_limit(need, &fresh, hard_limit);
    }
    if (efi_error(status)) {
        efi_log_printf(EFI_MSG_FILE_MEMORY);
        return status;
    }
    if (b->base) {
        memcpy((void *)(uptr)fresh, (const void *)(uptr)b->base, b->total);
        efi_release_pages(b->allocated, b->base);
    }
    b->base = fresh;
    b->allocated = need;
    return EFI_SUCCESS;
}

// Reads size bytes in pieces of at most the chunk limit. A Read that
// delivers nothing, or claims more than it was asked for, fails the load.
static efi_status_t efi_file_read(u64 file, u64 destination, u64 size)
{
    u64 chunk = efi_nochunk ? ~0ull : FILE_READ_CHUNK;
    while (size) {
        u64 ask = size < chunk ? size : chunk;
        u64 count = ask;
        efi_status_t status = efi_call_record(file, BOOT_OFFSET_OF(efi_file_protocol_64_t, read),
                                              BOOT_OFFSET_OF(efi_file_protocol_32_t, read), (void *)(uptr)file,
                                              &count, (void *)(uptr)destination);
        if (!efi_error(status) && (count == 0 || count > ask))
            status = EFI_LOAD_ERROR;
        if (efi_error(status)) {
            efi_log_printf(EFI_MSG_READ_FILE);
            return status;
        }
        size -= count;
        destination += count;
    }
    return EFI_SUCCESS;
}

// One file appended to the buffer; root and the file are closed on return.
static efi_status_t efi_load_one_file(void *image, file_buffer *b, u64 soft_limit, u64 hard_limit)
{
    u64 root = 0, file = 0, size = 0;
    efi_status_t status = efi_file_root(image, &root);
    if (efi_error(status))
        return status;
    status = efi_file_open(root, &file, &size);
    if (efi_error(status)) {
        efi_file_close(root);
        return status;
    }
    status = efi_grow_buffer(b, size, soft_limit, hard_limit);
    if (status == EFI_SUCCESS)
        status = efi_file_read(file, b->base + b->total, size);
    efi_file_close(file);
    efi_file_close(root);
    if (status == EFI_SUCCESS)
        b->total += size;
    return status;
}

efi_status_t efi_load_cmdline_files(void *image, const u16 *option, u32 option_size, u64 soft_limit, u64 hard_limit,
                                    u64 *load_addr, u64 *load_size)
{
    if (!load_addr || !load_size)
        return EFI_INVALID_PARAMETER;
    u64 li = (u64)(uptr)image;
    const void *options = (const void *)(uptr)efi_read_field(li, BOOT_OFFSET_OF(efi_loaded_image_64_t, load_options),
                                                             BOOT_OFFSET_OF(efi_loaded_image_32_t, load_options));
    u32 size = efi_is_native_64bit ? ((const efi_loaded_image_64_t *)image)->load_options_size
                                    : ((const efi_loaded_image_32_t *)image)->load_options_size;
    efi_load_option_quirk(&options, &size);
    option_cursor c = {(const u16 *)options, options ? size / 2 : 0};
    file_buffer b = {0, 0, 0};
    while (next_file_name(&c, option, option_size / 2)) {
        efi_status_t status = efi_load_one_file(image, &b, soft_limit, hard_limit);
        if (efi_error(status)) {
            if (b.base)
                efi_release_pages(b.allocated, b.base);
            return status;
        }
    }
    *load_addr = b.base;
    *load_size = b.total;
    return b.total ? EFI_SUCCESS : EFI_NOT_READY;
}
