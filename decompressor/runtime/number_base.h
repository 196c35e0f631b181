// Base selection and digit values shared by simple_strtoull and kstrtoull.
#pragma once

#include "decompressor/runtime/number_parse.h"

// Value of a digit 0-9, a-f, A-F into *value; false for any other byte.
static inline bool number_digit(char c, unsigned int *value)
{
    if (c >= '0' && c <= '9')
        *value = (unsigned int)(c - '0');
    else if (c >= 'a' && c <= 'f')
        *value = (unsigned int)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        *value = (unsigned int)(c - 'A' + 10);
    else
        return false;
    return true;
}

// Base 0: "0x"/"0X" followed by a hex digit selects 16 and skips the prefix;
// a leading "0" selects 8 (the "0" stays a digit); otherwise 10. Base 16
// skips "0x"/"0X" whatever follows. Other bases: no prefix handling.
static inline const char *number_select_base(const char *s, unsigned int *base)
{
    bool x_prefix = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (*base == 0) {
        if (x_prefix && BOOT_LIBC_NAME(isxdigit)(s[2])) {
            *base = 16;
            return s + 2;
        }
        *base = s[0] == '0' ? 8 : 10;
        return s;
    }
    if (*base == 16 && x_prefix)
        return s + 2;
    return s;
}
