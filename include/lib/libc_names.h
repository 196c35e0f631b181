// Routines that carry a C library name (memcpy, memset, memmove, memcmp,
// bcmp, strlen, strnlen, strcmp, strncmp, strstr, strchr, isxdigit,
// snprintf, vsnprintf, ...).
//
// The image links no C library: it defines these routines itself and must
// export them under their standard names, because the compiler emits calls
// to memcpy, memset, memmove and memcmp on its own. A host test links the
// host C library as well, and the project's definitions must not replace it.
//
// The rule, for every such routine:
//   - its declaration and its definition name it BOOT_LIBC_NAME(name);
//   - BOOT_LIBC_NAME is used at declarations and definitions ONLY, never at
//     call sites.
// In the image (and in the 16-bit setup program) BOOT_LIBC_NAME(memcpy) is
// memcpy. With BOOT_HOST defined it is host_memcpy: host tests call
// host_memcpy() to exercise the project's routine, while project code that
// calls memcpy() in a host build reaches the host C library (the header that
// declares the routines includes the host's own header in host builds, so
// such calls still compile).
#pragma once

#ifdef BOOT_HOST
#define BOOT_LIBC_NAME(name) host_##name
#else
#define BOOT_LIBC_NAME(name) name
#endif
