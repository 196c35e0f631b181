// strcmp, strncmp, strnlen, strlen, strstr, strchr. Names follow
// lib/libc_names.h. Also built for the 16-bit setup program, so nothing here
// calls another routine.
#include "decompressor/runtime/string_routines.h"

extern "C" {

int BOOT_LIBC_NAME(strcmp)(const char *s1, const char *s2)
{
    for (usize i = 0;; i++) {
        u8 c1 = (u8)s1[i], c2 = (u8)s2[i];
        if (c1 != c2)
            return (int)c1 - (int)c2;
        if (c1 == 0)
            return 0;
    }
}

int BOOT_LIBC_NAME(strncmp)(const char *s1, const char *s2, usize n)
{
    for (usize i = 0; i < n; i++) {
        u8 c1 = (u8)s1[i], c2 = (u8)s2[i];
        if (c1 != c2)
            return c1 < c2 ? -1 : 1;
        if (c1 == 0)
            break;
    }
    return 0;
}

usize BOOT_LIBC_NAME(strnlen)(const char *s, usize max)
{
    usize n = 0;
    while (n < max && s[n])
        n++;
    return n;
}

usize BOOT_LIBC_NAME(strlen)(const char *s)
{
    usize n = 0;
    while (s[n])
        n++;
    return n;
}

char *BOOT_LIBC_NAME(strstr)(const char *haystack, const char *needle)
{
    usize needle_len = BOOT_LIBC_NAME(strlen)(needle);
    if (needle_len == 0)
        return (char *)haystack;
    usize left = BOOT_LIBC_NAME(strlen)(haystack);
    for (; left >= needle_len; left--, haystack++) {
        usize i = 0;
        while (i < needle_len && haystack[i] == needle[i])
            i++;
        if (i == needle_len)
            return (char *)haystack;
    }
    return nullptr;
}

char *BOOT_LIBC_NAME(strchr)(const char *s, int c)
{
    for (; *s != (char)c; s++) {
        if (*s == '\0')
            return nullptr;
    }
    return (char *)s;
}

} // extern "C"
