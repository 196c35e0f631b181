// Freestanding memory and string routines shared by the decompressor, the
// EFI stub, the confidential-guest code and (strcmp, strncmp, strnlen,
// strlen, simple_strtoull, isxdigit) the 16-bit setup program.
//
// Names that the C library also uses follow the rule of lib/libc_names.h:
// in the image they are the standard names; in host builds (BOOT_HOST) the
// definitions are host_memcpy, host_strcmp, ..., and plain calls reach the
// host C library. Call sites always use the plain name.
//
// Contracts (n, max and lengths are usize counts: 64 bits in the image, the
// setup program's 32 bits there; bytes compare as unsigned; no NULL checks):
//   memcmp, bcmp   0 when the n bytes are equal, 1 when any differs (no
//                  ordering, never negative)
//   strcmp         s1[i] - s2[i] (unsigned bytes) at the first difference,
//                  the NUL included; 0 when equal
//   strncmp        at most n bytes; -1 / +1 at the first difference (not the
//                  difference); 0 at a common NUL, after n bytes, or n = 0
//   strnlen        bytes before the first NUL, at most max
//   strstr         empty needle: haystack; else first match or NULL
//   strchr         first byte equal to (char)c; c = 0 finds the NUL; NULL
//   memset         byte stores; returns s
//   memmove        any overlap; returns dest
//   memcpy         as memmove, but warns "Avoiding potentially unsafe
//                  overlapping memcpy()!" first when dest lies inside
//                  (src, src + n); returns dest
#pragma once

#include "lib/libc_names.h"
#include "lib/types.h"

#ifdef BOOT_HOST
#include <string.h>
#include <strings.h>
#endif

extern "C" {
int BOOT_LIBC_NAME(memcmp)(const void *a, const void *b, usize n);
int BOOT_LIBC_NAME(bcmp)(const void *a, const void *b, usize n);
int BOOT_LIBC_NAME(strcmp)(const char *s1, const char *s2);
int BOOT_LIBC_NAME(strncmp)(const char *s1, const char *s2, usize n);
usize BOOT_LIBC_NAME(strnlen)(const char *s, usize max);
usize BOOT_LIBC_NAME(strlen)(const char *s);
char *BOOT_LIBC_NAME(strstr)(const char *haystack, const char *needle);
char *BOOT_LIBC_NAME(strchr)(const char *s, int c);
void *BOOT_LIBC_NAME(memset)(void *s, int c, usize n);
void *BOOT_LIBC_NAME(memmove)(void *dest, const void *src, usize n);
void *BOOT_LIBC_NAME(memcpy)(void *dest, const void *src, usize n);
}
