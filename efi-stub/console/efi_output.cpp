// The firmware text console: OutputString of ConOut, and the UTF-8 writer
// that feeds it in chunks.
#include "efi-stub/console/efi_console.h"
#include "efi/efi_call.h"

efi_status_t efi_output_char16(const u16 *text)
{
    u64 con_out = efi_read_field(efi_system_table_addr(), BOOT_OFFSET_OF(efi_system_table_64_t, con_out),
                                 BOOT_OFFSET_OF(efi_system_table_32_t, con_out));
    return efi_call_record(con_out, BOOT_OFFSET_OF(efi_simple_text_output_64_t, output_string),
                           BOOT_OFFSET_OF(efi_simple_text_output_32_t, output_string),
                           (void *)(uptr)con_out, text);
}

namespace {

// Leading one-bits of a lead byte: 2, 3 or 4 start a multi-byte sequence.
int utf8_sequence_length(u8 c)
{
    int n = 0;
    while (n < 8 && (c & (0x80u >> n)))
        n++;
    return n;
}

int shortest_length(u32 value)
{
    if (value <= 0x7f)
        return 1;
    if (value <= 0x7ff)
        return 2;
    if (value <= 0xffff)
        return 3;
    return 4;
}

// Decodes one valid sequence at s; 0 when it is broken, overlong, a
// surrogate or beyond U+10FFFF.
int utf8_decode(const u8 *s, u32 *value)
{
    int len = utf8_sequence_length(s[0]);
    if (len < 2 || len > 4)
        return 0;
    u32 v = s[0] & (0x7fu >> len);
    for (int i = 1; i < len; i++) {
        if ((s[i] & 0xc0) != 0x80) // the NUL ends the check as well
            return 0;
        v = (v << 6) | (s[i] & 0x3f);
    }
    if (v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff) || shortest_length(v) != len)
        return 0;
    *value = v;
    return len;
}

} // namespace

void efi_write_utf8(const char *text)
{
    u16 units[EFI_UTF16_CHUNK_UNITS];
    unsigned n = 0;
    const u8 *s = (const u8 *)text;
    while (*s) {
        if (*s == '\n')
            units[n++] = '\r';
        u32 value;
        int len = utf8_decode(s, &value);
        if (len) {
            if (value <= 0xffff) {
                units[n++] = (u16)value;
            } else {
                units[n++] = (u16)(0xd800 + ((value - 0x10000) >> 10));
                units[n++] = (u16)(0xdc00 + (value & 0x3ff));
            }
            s += len;
        } else {
            units[n++] = *s++;
        }
        if (!*s || n >= 126) {
            units[n] = 0;
            efi_output_char16(units);
            n = 0;
        }
    }
}
