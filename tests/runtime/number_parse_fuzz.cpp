// Number conversion over arbitrary text, checked against a reference that
// counts in 128 bits: kstrtoull must agree on result code and value,
// simple_strtoull on value (modulo 2^64) and end position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "decompressor/runtime/number_parse.h"

namespace {

// The fallback 99 is above every base used here, so a loop on digit_of(*p) < base also stops at
// the terminating NUL. Letters after f are no digits, even in base 36.
unsigned digit_of(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// Settles base 0 in place and returns where the digits start. "0x1f" becomes base 16 at offset 2,
// while "0xg" becomes base 8 at offset 0 and converts just the "0". With an explicit base 16 the
// prefix is skipped even when no digit follows.
const char *select_base(const char *s, unsigned *base)
{
    bool x = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (*base == 0) {
        if (x && digit_of(s[2]) < 16) {
            *base = 16;
            return s + 2;
        }
        *base = s[0] == '0' ? 8 : 10;
        return s;
    }
    return *base == 16 && x ? s + 2 : s;
}

struct reference {
    int rc;
    uint64_t value;
    size_t end; // simple_strtoull's end offset
    uint64_t wrapped;
};

reference reference_kstrtoull(const char *s, unsigned base)
{
    reference r{};
    const char *p = s;
    if (*p == '+')
        p++;
    p = select_base(p, &base);
    unsigned __int128 v = 0;
    bool overflow = false, any = false;
    for (; digit_of(*p) < base; p++) {
        v = v * base + digit_of(*p);
        // Masking keeps v below 2^64, so the next multiplication by at most 36 still fits in 128
        // bits. The flag remembers the overflow after the high bits are gone.
        if (v > UINT64_MAX) {
            overflow = true;
            v &= UINT64_MAX;
        }
        any = true;
    }
    // Overflow is tested before the rest of the text, so trailing junk after a too large number
    // still gives -34.
    if (overflow)
        r.rc = -34;
    else if (!any)
        r.rc = -22;
    else {
        if (*p == '\n')
            p++;
        r.rc = *p ? -22 : 0;
    }
    r.value = (uint64_t)v;
    return r;
}

reference reference_strtoull(const char *s, unsigned base)
{
    reference r{};
    const char *p = select_base(s, &base);
    uint64_t v = 0;
    // Unsigned arithmetic wraps here, which is the modulo 2^64 result wanted.
    for (; digit_of(*p) < base; p++)
        v = v * base + digit_of(*p);
    r.wrapped = v;
    r.end = (size_t)(p - s);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const unsigned bases[] = {0, 2, 8, 10, 16, 36};
    // The first input byte selects the base and the remaining bytes are the text.
    unsigned base = bases[data[0] % 6];
    std::string text((const char *)data + 1, size - 1);
    const char *s = text.c_str(); // stops at the first NUL in the input

    reference k = reference_kstrtoull(s, base);
    // A marker value: a failing kstrtoull must leave it in place.
    u64 got = 0x1234;
    int rc = kstrtoull(s, base, &got);
    if (rc != k.rc || (rc == 0 && got != k.value) || (rc != 0 && got != 0x1234))
        abort();

    reference t = reference_strtoull(s, base);
    char *end = nullptr;
    u64 v = simple_strtoull(s, &end, base);
    if (v != t.wrapped || (size_t)(end - s) != t.end)
        abort();
    return 0;
}
