// The setup program's printf-style formatter: flags, width, precision, the
// qualifiers h, l and L, and the conversions c s p n % o x X d i u, with
// numbers of at most 32 bits. Every write goes through an output cursor with
// a bound, so that a caller's buffer is never overrun.
#include "setup/tty.h"

#include "decompressor/runtime/string_routines.h"

namespace {

const char digit_table[] = "0123456789ABCDEF";

// Output cursor: characters past the bound are counted but not stored.
struct fmt_out {
    char *buf;
    u32 len;
    u32 cap;  // characters that may be stored (the NUL excluded)
};

void put(fmt_out *o, char c)
{
    if (o->len < o->cap)
        o->buf[o->len] = c;
    o->len++;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int skip_atoi(const char **s)
{
    int i = 0;
    while (is_digit(**s))
        i = i * 10 + *((*s)++) - '0';
    return i;
}

void put_number(fmt_out *o, long num, int base, int size, int precision, int flags)
{
    char tmp[66];
    char lower = (flags & FMT_SMALL) ? 0x20 : 0;
    if (flags & FMT_LEFT)
        flags &= ~FMT_ZEROPAD;
    char pad = (flags & FMT_ZEROPAD) ? '0' : ' ';
    char sign = 0;
    if (flags & FMT_SIGN) {
        if (num < 0) {
            sign = '-';
            num = -num;
        } else if (flags & FMT_PLUS) {
            sign = '+';
        } else if (flags & FMT_SPACE) {
            sign = ' ';
        }
        if (sign)
            size--;
    }
    if (flags & FMT_SPECIAL) {
        if (base == 16)
            size -= 2;
        else if (base == 8)
            size--;
    }
    int i = 0;
    u32 n = (u32)num;
    if (n == 0) {
        tmp[i++] = '0';
    } else {
        while (n != 0) {
            tmp[i++] = (char)(digit_table[n % (u32)base] | lower);
            n /= (u32)base;
        }
    }
    if (i > precision)
        precision = i;
    size -= precision;
    if (!(flags & (FMT_ZEROPAD | FMT_LEFT)))
        while (size-- > 0)
            put(o, ' ');
    if (sign)
        put(o, sign);
    if (flags & FMT_SPECIAL) {
        if (base == 8) {
            put(o, '0');
        } else if (base == 16) {
            put(o, '0');
            put(o, (char)('X' | lower));
        }
    }
    if (!(flags & FMT_LEFT))
        while (size-- > 0)
            put(o, pad);
    while (i < precision--)
        put(o, '0');
    while (i-- > 0)
        put(o, tmp[i]);
    while (size-- > 0)
        put(o, ' ');
}

void format(fmt_out *o, const char *fmt, __builtin_va_list args)
{
    for (; *fmt; ++fmt) {
        if (*fmt != '%') {
            put(o, *fmt);
            continue;
        }

        int flags = 0;
        for (;;) {
            ++fmt;
            if (*fmt == '-')
                flags |= FMT_LEFT;
            else if (*fmt == '+')
                flags |= FMT_PLUS;
            else if (*fmt == ' ')
                flags |= FMT_SPACE;
            else if (*fmt == '#')
                flags |= FMT_SPECIAL;
            else if (*fmt == '0')
                flags |= FMT_ZEROPAD;
            else
                break;
        }

        int width = -1;
        if (is_digit(*fmt)) {
            width = skip_atoi(&fmt);
        } else if (*fmt == '*') {
            ++fmt;
            width = __builtin_va_arg(args, int);
            if (width < 0) {
                width = -width;
                flags |= FMT_LEFT;
            }
        }

        int precision = -1;
        if (*fmt == '.') {
            ++fmt;
            if (is_digit(*fmt))
                precision = skip_atoi(&fmt);
            else if (*fmt == '*') {
                ++fmt;
                precision = __builtin_va_arg(args, int);
            } else {
                precision = 0;
            }
            if (precision < 0)
                precision = 0;
        }

        int qualifier = -1;
        if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L') {
            qualifier = *fmt;
            ++fmt;
        }

        int base = 10;
        switch (*fmt) {
        case 'c':
            if (!(flags & FMT_LEFT))
                while (--width > 0)
                    put(o, ' ');
            put(o, (char)(unsigned char)__builtin_va_arg(args, int));
            while (--width > 0)
                put(o, ' ');
            continue;
        case 's': {
            const char *s = __builtin_va_arg(args, const char *);
            int len = (int)strnlen(s, precision < 0 ? (usize)-1 : (usize)precision);
            if (!(flags & FMT_LEFT))
                while (len < width--)
                    put(o, ' ');
            for (int i = 0; i < len; ++i)
                put(o, *s++);
            while (len < width--)
                put(o, ' ');
            continue;
        }
        case 'p':
            if (width == -1) {
                width = 8;
                flags |= FMT_ZEROPAD;
            }
            put_number(o, (long)(u32)(uptr)__builtin_va_arg(args, void *), 16, width, precision, flags);
            continue;
        case 'n': {
            int *ip = __builtin_va_arg(args, int *);
            *ip = (int)o->len;
            continue;
        }
        case '%':
            put(o, '%');
            continue;
        case 'o':
            base = 8;
            break;
        case 'x':
            flags |= FMT_SMALL;
            base = 16;
            break;
        case 'X':
            base = 16;
            break;
        case 'd':
        case 'i':
            flags |= FMT_SIGN;
            break;
        case 'u':
            break;
        default:
            put(o, '%');
            if (*fmt)
                put(o, *fmt);
            else
                --fmt;
            continue;
        }

        long num;
        if (qualifier == 'h') {
            unsigned v = (unsigned)__builtin_va_arg(args, int) & 0xffff;
            num = (flags & FMT_SIGN) ? (long)(s16)v : (long)v;
        } else if (flags & FMT_SIGN) {
            num = (long)(s32)__builtin_va_arg(args, int);
        } else {
            num = (long)(u32)__builtin_va_arg(args, unsigned int);
        }
        put_number(o, num, base, width, precision, flags);
    }
}

}  // namespace

int vsprintf_bounded(char *buf, u32 size, const char *fmt, __builtin_va_list args)
{
    if (size == 0)
        return 0;
    fmt_out o = {buf, 0, size - 1};
    format(&o, fmt, args);
    u32 kept = o.len < o.cap ? o.len : o.cap;
    buf[kept] = 0;
    return (int)kept;
}

extern "C" int BOOT_LIBC_NAME(vsprintf)(char *buf, const char *fmt, __builtin_va_list args)
{
    fmt_out o = {buf, 0, 0xffffffffu};
    format(&o, fmt, args);
    buf[o.len] = 0;
    return (int)o.len;
}

extern "C" int BOOT_LIBC_NAME(sprintf)(char *buf, const char *fmt, ...)
{
    __builtin_va_list args;
    __builtin_va_start(args, fmt);
    int n = BOOT_LIBC_NAME(vsprintf)(buf, fmt, args);
    __builtin_va_end(args);
    return n;
}

char *format_number(char *str, long num, int base, int size, int precision, int flags)
{
    fmt_out o = {str, 0, 0xffffffffu};
    put_number(&o, num, base, size, precision, flags);
    return str + o.len;
}
