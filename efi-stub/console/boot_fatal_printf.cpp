// The formatted fatal stop of the decompressor's environment.
#include "decompressor/runtime/early_console.h"
#include "efi-stub/console/efi_console.h"

char fatal_error_buffer[EFI_FATAL_BUFFER_SIZE];

void boot_fatal_printf(const char *fmt, ...)
{
    boot_va_list ap;
    __builtin_va_start(ap, fmt);
    int n = efi_vsnprintf(fatal_error_buffer, EFI_FATAL_BUFFER_SIZE, fmt, ap);
    __builtin_va_end(ap);
    // The stored text ends at the buffer's last byte when the message was
    // longer; a line feed at the end of what is stored is dropped as well.
    usize stored = (usize)n < EFI_FATAL_BUFFER_SIZE ? (usize)n : EFI_FATAL_BUFFER_SIZE - 1;
    if (n > 0 && fatal_error_buffer[stored - 1] == '\n')
        fatal_error_buffer[stored - 1] = 0;
    boot_fatal(fatal_error_buffer);
}
