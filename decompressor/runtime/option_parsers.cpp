// skip_spaces, get_option, get_options, memparse, parse_option_str, next_arg.
#include "decompressor/runtime/option_parsers.h"

#include "decompressor/runtime/char_class.h"
#include "decompressor/runtime/number_parse.h"
#include "decompressor/runtime/string_routines.h"

char *skip_spaces(const char *str)
{
    while (char_is_space(*str))
        str++;
    return (char *)str;
}

int get_option(char **str, int *pint)
{
    char *cur = *str;
    if (!cur || !*cur)
        return 0;

    u64 value;
    if (*cur == '-') {
        cur++;
        value = -simple_strtoull(cur, str, 0);
    } else {
        value = simple_strtoull(cur, str, 0);
    }
    if (pint)
        *pint = (int)value;
    if (cur == *str)
        return 0;
    if (**str == ',') {
        (*str)++;
        return 2;
    }
    if (**str == '-')
        return 3;
    return 1;
}

char *get_options(const char *str, int nints, int *ints)
{
    bool counting = nints == 0;
    char *cur = (char *)str;
    s64 i = 1;
    while (i < nints || counting) {
        int *pint = counting ? ints : ints + i;
        int res = get_option(&cur, pint);
        if (res == 0)
            break;
        if (res == 3) {
            s64 room = counting ? 0 : nints - i;
            cur++;
            int first = *pint;
            int upper = (int)simple_strtol(cur, nullptr, 0);
            s64 count = (s64)upper - first;
            for (s64 k = 0; k < count && k < room; k++)
                pint[k] = (int)(first + k);
            if (count < 0)
                break;
            // ints[0] counts only what was stored: a range that does not fit
            // ends the list at the array's end.
            i += (counting || count < room ? count : room) - 1;
        }
        i++;
        if (res == 1)
            break;
    }
    ints[0] = i - 1 > 0x7fffffff ? 0x7fffffff : (int)(i - 1);
    return cur;
}

u64 memparse(const char *ptr, char **retptr)
{
    char *end;
    u64 value = simple_strtoull(ptr, &end, 0);
    int shift = 0;
    switch (*end) {
    case 'E': case 'e': shift = 60; break;
    case 'P': case 'p': shift = 50; break;
    case 'T': case 't': shift = 40; break;
    case 'G': case 'g': shift = 30; break;
    case 'M': case 'm': shift = 20; break;
    case 'K': case 'k': shift = 10; break;
    default: break;
    }
    if (shift) {
        value <<= shift;
        end++;
    }
    if (retptr)
        *retptr = end;
    return value;
}

bool parse_option_str(const char *str, const char *option)
{
    usize len = strlen(option);
    while (*str) {
        if (!strncmp(str, option, len)) {
            str += len;
            if (!*str || *str == ',')
                return true;
        }
        while (*str && *str != ',')
            str++;
        if (*str == ',')
            str++;
    }
    return false;
}

char *next_arg(char *args, char **param, char **val)
{
    bool in_quote = false;
    bool quoted = false;
    if (*args == '"') {
        args++;
        in_quote = quoted = true;
    }

    usize i = 0;
    usize equals = 0;
    for (; args[i]; i++) {
        if (char_is_space(args[i]) && !in_quote)
            break;
        if (equals == 0 && args[i] == '=')
            equals = i;
        if (args[i] == '"')
            in_quote = !in_quote;
    }

    *param = args;
    if (!equals) {
        *val = nullptr;
    } else {
        args[equals] = 0;
        *val = args + equals + 1;
        if (**val == '"') {
            (*val)++;
            if (args[i - 1] == '"')
                args[i - 1] = 0;
        }
    }
    if (quoted && i > 0 && args[i - 1] == '"')
        args[i - 1] = 0;

    if (args[i]) {
        args[i] = 0;
        return skip_spaces(args + i + 1);
    }
    return args + i;
}
