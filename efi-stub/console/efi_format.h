// The freestanding formatter (vsnprintf / snprintf) and its decimal digit
// helpers. Conversions: d i u o x X p c s, with the flags "-0+ #", width and
// precision (digits or "*") and the qualifiers h hh l ll; "%lc" and "%ls"
// take UTF-16 and write UTF-8. Any other conversion ends the output there.
// The result is the length the whole output needs, whatever size is.
//
// In host builds the definitions are host_vsnprintf / host_snprintf (see
// lib/libc_names.h).
#pragma once

#include "efi/efi_records.h"
#include "lib/libc_names.h"
#include "lib/types.h"

#ifdef BOOT_HOST
#include <stdio.h>
#endif

typedef __builtin_va_list boot_va_list;

extern "C" {
int BOOT_LIBC_NAME(vsnprintf)(char *buf, usize size, const char *fmt, boot_va_list args);
int BOOT_LIBC_NAME(snprintf)(char *buf, usize size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
}

// The formatter itself under a name of its own: the stub's printers call it,
// so host tests see the very formatting of the image (the host C library's
// vsnprintf reads "%ls" as wchar_t and prints "%p" its own way).
int efi_vsnprintf(char *buf, usize size, const char *fmt, boot_va_list args);

// A field width or precision at *fmt: decimal digits (the position moves
// past them), "*" (the next int argument), or 0 for anything else.
int format_read_int(const char **fmt, boot_va_list *args);
// x (0..9999) as exactly four digits in end[-4] .. end[-1].
void put_dec_4digits(char *end, u32 x);
// The four digits of x mod 10000 before end; returns x / 10000.
u32 put_dec_split_10000(char *end, u32 x);
// The 20 decimal digits of n (leading zeros included) before end; returns
// end - 20.
char *put_dec_20digits(char *end, u64 n);
