// Fuzzes the option searches. Input: byte 0 = option length (low 4 bits) and
// mode (bit 4: the line runs into the 64 KiB limit without a NUL), byte 1 =
// buffer size (and, in the limit mode, the line's offset from a 16-byte
// boundary in its low 4 bits), then the option, then the line.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decompressor/runtime/cmdline_search.h"

namespace {

bool search_space(char c) { return (unsigned char)c <= 0x20; }

void check_value(u64 line, const char *option, int bufsize)
{
    char buf[72];
    memset(buf, 0x55, sizeof(buf));
    int len = cmdline_find_option(line, option, buf, bufsize);
    if (len < -1)
        abort();
    if (bufsize > 0) {
        size_t stored = strnlen(buf, (size_t)bufsize);
        if (stored >= (size_t)bufsize)
            abort();  // not NUL-terminated inside the buffer
        size_t expect = len < 0 ? 0 : (size_t)len < (size_t)bufsize - 1 ? (size_t)len : (size_t)bufsize - 1;
        if (stored != expect)
            abort();
    }
    for (size_t i = bufsize > 0 ? (size_t)bufsize : 0; i < sizeof(buf); i++)
        if (buf[i] != 0x55)
            abort();  // wrote past the buffer
}

void check_bool(u64 line, const char *option, size_t line_len)
{
    int pos = cmdline_find_option_bool(line, option);
    if (pos < 0 || (size_t)pos > line_len)
        abort();
    if (pos > 0) {
        const char *p = (const char *)(uintptr_t)line;
        size_t n = strlen(option);
        if (n == 0 || memcmp(p + pos - 1, option, n) != 0)
            abort();
        if (pos > 1 && !search_space(p[pos - 2]))
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t optlen = data[0] & 0xf;
    bool at_limit = data[0] & 0x10;
    int bufsize = data[1] % 65;
    size_t lead = data[1] & 0xf;
    data += 2;
    size -= 2;
    if (optlen > size)
        optlen = size;
    char option[16];
    memcpy(option, data, optlen);
    option[optlen] = 0;
    data += optlen;
    size -= optlen;

    if (!at_limit) {
        char *line = (char *)malloc(size + 1);
        memcpy(line, data, size);
        line[size] = 0;
        check_value((u64)(uintptr_t)line, option, bufsize);
        check_bool((u64)(uintptr_t)line, option, size);
        free(line);
        return 0;
    }
    // The line starts in the first 16 bytes of a 64 KiB block and runs to
    // its end without a NUL: the scan must stop at the block's end (ASan
    // reports any byte read beyond).
    if (size > CMDLINE_SCAN_LIMIT - lead)
        size = CMDLINE_SCAN_LIMIT - lead;
    char *block = (char *)aligned_alloc(16, CMDLINE_SCAN_LIMIT);
    memset(block, 'a', CMDLINE_SCAN_LIMIT);
    char *line = block + lead;
    memcpy(line, data, size);
    for (size_t i = 0; i < CMDLINE_SCAN_LIMIT - lead; i++)
        if (line[i] == 0)
            line[i] = ' ';
    check_value((u64)(uintptr_t)line, option, bufsize);
    check_bool((u64)(uintptr_t)line, option, CMDLINE_SCAN_LIMIT - lead);
    free(block);
    return 0;
}
