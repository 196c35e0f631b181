// The stub's formatter on arbitrary formats and arguments: every argument
// slot holds the same valid UTF-16 string (also a valid byte string), so
// every conversion reads something defined. Checks: no write beyond the
// buffer, NUL termination, the same count at every buffer size, and the text
// stored in a short buffer is a prefix of the full output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "efi-stub/console/efi_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Format: the bytes before the first 0 (at most 200); the rest is the
    // UTF-16 argument text.
    size_t flen = 0;
    while (flen < size && flen < 200 && data[flen])
        flen++;
    std::vector<char> fmt(data, data + flen);
    fmt.push_back(0);
    unsigned percents = 0;
    for (char c : fmt)
        percents += c == '%';
    if (percents > 5) // each directive takes at most three of the 16 slots
        return 0;
    size_t rest = flen < size ? size - flen - 1 : 0;
    std::vector<uint16_t> text(rest / 2 + 1, 0);
    if (rest)
        std::memcpy(text.data(), data + flen + 1, (rest / 2) * 2);
    const void *a = text.data();

    char big[4096];
    int full = host_snprintf(big, sizeof big, fmt.data(), a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a);
    for (size_t cap : {(size_t)0, (size_t)1, (size_t)7, (size_t)64}) {
        char *buf = (char *)std::malloc(cap ? cap : 1);
        int n = host_snprintf(cap ? buf : nullptr, cap, fmt.data(), a, a, a, a, a, a, a, a, a, a, a, a,
                              a, a, a, a);
        if (n != full)
            std::abort();
        if (cap) {
            size_t len = strnlen(buf, cap);
            if (len == cap)
                std::abort(); // not terminated
            if ((size_t)full < sizeof big && std::memcmp(buf, big, len) != 0)
                std::abort();
        }
        std::free(buf);
    }
    return 0;
}
