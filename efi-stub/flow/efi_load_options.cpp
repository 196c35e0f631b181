// The command line of the PE road, built from the loaded image's UTF-16
// LoadOptions, and the repair of firmware that passes a whole
// EFI_LOAD_OPTION record instead of its OptionalData.
#include "decompressor/runtime/char_class.h"
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/console/efi_console.h"
#include "efi-stub/efi_stub.h"
#include "lib/unaligned.h"

u8 load_option_descriptor_warned;
u8 load_option_workaround_warned;

constexpr u32 LOAD_OPTION_ALLOWED_ATTRIBUTES = 0x1f09;
constexpr u32 LOAD_OPTION_HEADER_SIZE = 6; // Attributes and FilePathListLength

// "%.*ls" through the stub's own formatter (in host builds the plain name
// is the C library's, whose %ls reads wchar_t).
static void efi_format_utf16(char *buf, usize size, int n, const u16 *text)
{
    BOOT_LIBC_NAME(snprintf)(buf, size, "%.*ls", n, (const wchar_t *)(const void *)text);
}

// Offset just after the first NUL unit of the Description, or 0 when the
// buffer ends first.
static u32 load_option_description_end(const u8 *p, u32 size)
{
    for (u32 off = LOAD_OPTION_HEADER_SIZE; size - off >= 2; off += 2) {
        if (load_le16(p + off) == 0)
            return off + 2;
    }
    return 0;
}

// Offset just after the end-of-entire-path node of the list that starts at
// off, or 0 when a node breaks the rules.
static u32 load_option_path_end(const u8 *p, u32 size, u32 off)
{
    for (;;) {
        if (size - off < 4)
            return 0;
        u8 type = p[off];
        u8 subtype = p[off + 1];
        u16 length = load_le16(p + off + 2);
        if (length < 4 || length > size - off)
            return 0;
        off += length;
        if ((type & 0x7f) == 0x7f && subtype == 0xff)
            return off;
    }
}

void efi_load_option_quirk(const void **load_options, u32 *load_options_size)
{
    const u8 *p = (const u8 *)*load_options;
    u32 size = *load_options_size;
    if (!p || size < LOAD_OPTION_HEADER_SIZE)
        return;
    u32 attributes = (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
    if (attributes & ~LOAD_OPTION_ALLOWED_ATTRIBUTES)
        return;
    u16 path_length = load_le16(p + 4);
    u32 list = load_option_description_end(p, size);
    if (!list)
        return;
    u32 end = load_option_path_end(p, size, list);
    if (!end || end - list != path_length)
        return;

    if (!load_option_descriptor_warned) {
        load_option_descriptor_warned = 1;
        efi_log_printf(EFI_MSG_LOAD_OPTION_DESCRIPTOR);
    }
    if (!load_option_workaround_warned) {
        load_option_workaround_warned = 1;
        efi_log_printf(EFI_MSG_LOAD_OPTION_WORKAROUND);
    }
    *load_options = end < size ? p + end : nullptr;
    *load_options_size = size - end;
}

// UTF-8 bytes the options will take, with the cut at the last unquoted
// white space when they exceed CMDLINE_LIMIT - 1 bytes. The units are read
// byte-wise: after a repaired EFI_LOAD_OPTION record they may start at an
// odd address (a device-path node of odd length).
static int load_options_utf8_length(const u8 *s, u32 units)
{
    int n = 0, cut = 0;
    bool in_quote = false;
    for (u32 i = 0; i < units; i++) {
        u16 c = load_le16(s + 2 * i);
        if (c < 0x80) {
            if (c == 0 || c == '\n')
                break;
            if (c == '"')
                in_quote = !in_quote;
            else if (char_is_space((char)c) && !in_quote)
                cut = n;
            n += 1;
        } else {
            n += c < 0x800 ? 2 : 3;
            if ((c & 0xfc00) == 0xd800) {
                if (i + 1 == units) {
                    n -= 3;
                    break;
                }
                if ((load_le16(s + 2 * (i + 1)) & 0xfc00) == 0xdc00) {
                    n += 1;
                    i++;
                }
            }
        }
        if (n > (int)CMDLINE_LIMIT - 1) {
            efi_log_printf(EFI_MSG_CMDLINE_TOO_LONG, cut);
            return cut;
        }
    }
    return n;
}

char *efi_load_options_to_cmdline(void *loaded_image, int *cmdline_length)
{
    u64 li = (u64)(uptr)loaded_image;
    u32 size = efi_is_native_64bit ? ((const efi_loaded_image_64_t *)loaded_image)->load_options_size
                                    : ((const efi_loaded_image_32_t *)loaded_image)->load_options_size;
    const void *options = (const void *)(uptr)efi_read_field(
        li, BOOT_OFFSET_OF(efi_loaded_image_64_t, load_options), BOOT_OFFSET_OF(efi_loaded_image_32_t, load_options));

    // A size without an address is no data to measure.
    if (size > 0 && options)
        efi_measure_range((u64)(uptr)options, size, MEASURED_EVENT_LOAD_OPTIONS);
    efi_load_option_quirk(&options, &size);

    int n = options ? load_options_utf8_length((const u8 *)options, size / 2) : 0;
    void *buffer = nullptr;
    if (efi_error(efi_allocate_pool(EFI_LOADER_DATA, (u64)n + 1, &buffer)))
        return nullptr;
    char *cmdline = (char *)buffer;
    cmdline[0] = 0;
    if (n > 0)
        efi_format_utf16(cmdline, (usize)n + 1, n, (const u16 *)options);
    if (cmdline_length)
        *cmdline_length = n;
    return cmdline;
}
