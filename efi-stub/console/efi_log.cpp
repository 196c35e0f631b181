// Levelled messages: the marker, the threshold, the "EFI stub: " prefix and
// the truncation marker.
#include "efi-stub/console/efi_console.h"

s32 efi_log_level = 7;

int efi_log_printf(const char *fmt, ...)
{
    int level = -1;
    if (fmt[0] == '\x01') {
        if (fmt[1] >= '0' && fmt[1] <= '7') {
            level = fmt[1] - '0';
            fmt += 2;
        } else if (fmt[1] == 'c') {
            fmt += 2;
        }
    }
    if (efi_log_level <= level)
        return 0;
    if (level >= 0)
        efi_write_utf8("EFI stub: ");

    char buf[EFI_LOG_BUFFER_SIZE];
    boot_va_list ap;
    __builtin_va_start(ap, fmt);
    int n = efi_vsnprintf(buf, sizeof buf, fmt, ap);
    __builtin_va_end(ap);
    efi_write_utf8(buf);
    if (n > EFI_LOG_BUFFER_SIZE - 1) {
        efi_write_utf8("[Message truncated]\n");
        return -1;
    }
    return n;
}
