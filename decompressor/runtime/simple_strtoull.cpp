// isxdigit, atou, simple_strtoull, simple_strtol. Also built for the 16-bit
// setup program (no division here).
#include "decompressor/runtime/number_base.h"
#include "decompressor/runtime/number_parse.h"

extern "C" int BOOT_LIBC_NAME(isxdigit)(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned int atou(const char *s)
{
    unsigned int value = 0;
    for (; *s >= '0' && *s <= '9'; s++)
        value = value * 10 + (unsigned int)(*s - '0');
    return value;
}

u64 simple_strtoull(const char *cp, char **endp, unsigned int base)
{
    u64 value = 0;
    cp = number_select_base(cp, &base);
    for (;; cp++) {
        unsigned int digit;
        if (!number_digit(*cp, &digit) || digit >= base)
            break;
        value = value * base + digit;
    }
    if (endp)
        *endp = (char *)cp;
    return value;
}

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
    if (*cp == '-')
        return (long)(0 - simple_strtoull(cp + 1, endp, base));
    return (long)simple_strtoull(cp, endp, base);
}
