// kstrtoull and boot_kstrtoul: strict conversion with range checking.
#include "decompressor/runtime/number_base.h"
#include "decompressor/runtime/number_parse.h"

// Overflow test: below 2^60 no step can overflow while the base is at most
// 16 (2^60 x 16 = 2^64); larger bases are tested at every step, since
// value x base may wrap from far below 2^60.
int kstrtoull(const char *s, unsigned int base, u64 *res)
{
    const u64 unchecked_below = 1ull << 60;
    u64 value = 0;
    bool overflow = false;
    bool any_digit = false;

    if (*s == '+')
        s++;
    s = number_select_base(s, &base);
    for (;; s++) {
        unsigned int digit;
        if (!number_digit(*s, &digit) || digit >= base)
            break;
        if ((value >= unchecked_below || base > 16) && value > (~0ull - digit) / base)
            overflow = true;
        value = value * base + digit;
        any_digit = true;
    }
    if (overflow)
        return -34;
    if (!any_digit)
        return -22;
    if (*s == '\n')
        s++;
    if (*s != '\0')
        return -22;
    *res = value;
    return 0;
}

int boot_kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
    static_assert(sizeof(unsigned long) == sizeof(u64), "unsigned long is 64 bits");
    u64 value;
    int rc = kstrtoull(s, base, &value);
    if (rc == 0)
        *res = value;
    return rc;
}
