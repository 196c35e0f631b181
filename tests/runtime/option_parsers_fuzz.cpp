// Fuzzes the argument splitter and the value parsers over one NUL-terminated
// line: next_arg over the whole line (as the randomisation walks it), and
// memparse, get_options and parse_option_str over each piece.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decompressor/runtime/option_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *line = (char *)malloc(size + 1);
    memcpy(line, data, size);
    line[size] = 0;
    char *end = line + size;

    char *args = skip_spaces(line);
    while (*args) {
        char *param, *val;
        char *next = next_arg(args, &param, &val);
        if (next <= args || next > end || param < line || param > end)
            abort();
        if (val) {
            if (val < line || val > end)
                abort();
            char *rest;
            memparse(val, &rest);
            if (rest < val || rest > end)
                abort();
            int ints[8];
            char *stop = get_options(val, 8, ints);
            if (stop < val || stop > end || ints[0] < 0 || ints[0] > 7)
                abort();
            parse_option_str(val, param);
        }
        args = next;
    }
    free(line);
    return 0;
}
