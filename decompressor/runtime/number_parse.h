// Number conversion of the decompressor (and, for atou, isxdigit,
// simple_strtoull and simple_strtol, of the 16-bit setup program).
//
// isxdigit carries a C library name: see lib/libc_names.h (host builds
// define host_isxdigit; call sites write isxdigit).
//
//   isxdigit(c)        1 for '0'-'9', 'a'-'f', 'A'-'F', else 0
//   atou(s)            leading decimal digits; no sign, no blanks, no
//                      overflow check; 0 when s starts with no digit
//   simple_strtoull    base 0: "0x"/"0X" + hex digit -> 16 (prefix
//                      skipped), leading "0" -> 8, else 10; base 16 skips
//                      "0x"/"0X" unconditionally; digits 0-9 a-f A-F below
//                      the base; value modulo 2^64; no blanks, no sign;
//                      *endp (when endp is not NULL) = first unconverted byte
//   simple_strtol      "-" then the negation of simple_strtoull of the rest;
//                      no "+"
//   kstrtoull          strict: optional "+", base selection as above, digits,
//                      overflow -> -34, no digit -> -22, then one optional
//                      "\n" and the NUL, else -22; 0 and *res on success,
//                      *res untouched on failure
//   boot_kstrtoul      kstrtoull for unsigned long (64 bits here)
// kstrtoull and boot_kstrtoul need 64-bit division: image and host only.
#pragma once

#include "lib/libc_names.h"
#include "lib/types.h"

#ifdef BOOT_HOST
#include <ctype.h>
#endif

extern "C" {
int BOOT_LIBC_NAME(isxdigit)(int c);
}

unsigned int atou(const char *s);
u64 simple_strtoull(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);
int kstrtoull(const char *s, unsigned int base, u64 *res);
int boot_kstrtoul(const char *s, unsigned int base, unsigned long *res);
