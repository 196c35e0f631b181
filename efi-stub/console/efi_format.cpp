// vsnprintf / snprintf: the stub's freestanding formatter (see efi_format.h).
#include "efi-stub/console/efi_format.h"

#include "lib/unaligned.h" // "%ls" text may start at an odd address

namespace {

enum : unsigned {
    FMT_LEFT = 1,
    FMT_ZERO = 2,
    FMT_PLUS = 4,
    FMT_SPACE = 8,
    FMT_ALT = 16,
    FMT_SIGNED = 32,
    FMT_LOWER = 64,
    FMT_WIDE = 128,
};

enum qualifier { Q_NONE, Q_H, Q_HH, Q_L, Q_LL };

constexpr s32 PRECISION_UNLIMITED = 0x7fffffff;

// 22 octal digits are the longest form of a 64-bit value; decimal uses the
// last 20 bytes.
constexpr int NUMBER_AREA = 24;

struct sink {
    char *buf;
    usize size;
    usize count;
};

void put(sink &o, char c)
{
    if (o.count < o.size)
        o.buf[o.count] = c;
    o.count++;
}

// n copies of c: stored while there is room, counted all the same.
void put_repeat(sink &o, char c, s64 n)
{
    for (; n > 0 && o.count < o.size; n--)
        o.buf[o.count++] = c;
    if (n > 0)
        o.count += (usize)n;
}

const char digit_table[] = "0123456789ABCDEF";

// Digits of num without leading zeros, ending at end; returns their count.
int number_digits(char *end, u64 num, unsigned base, bool lower)
{
    char *p = end;
    if (base == 10) {
        char *start = put_dec_20digits(end, num);
        while (start < end && *start == '0')
            start++;
        return (int)(end - start);
    }
    unsigned shift = base == 8 ? 3 : 4;
    while (num) {
        char c = digit_table[num & (base - 1)];
        *--p = lower ? (char)(c | 0x20) : c;
        num >>= shift;
    }
    return (int)(end - p);
}

void put_number(sink &o, u64 num, unsigned base, unsigned flags, s32 width, s32 precision)
{
    char sign = 0;
    if (flags & FMT_SIGNED) {
        if ((s64)num < 0) {
            num = 0 - num;
            sign = '-';
        } else if (flags & FMT_PLUS) {
            sign = '+';
        } else if (flags & FMT_SPACE) {
            sign = ' ';
        }
    }
    if (sign)
        width--;
    char area[NUMBER_AREA];
    char *end = area + NUMBER_AREA;
    int ndigits = number_digits(end, num, base, flags & FMT_LOWER);
    if (precision < 0)
        precision = 1;
    if (precision < ndigits)
        precision = ndigits;
    bool prefix = false;
    if (flags & FMT_ALT) {
        if (base == 8 && precision == ndigits)
            precision++;
        if (base == 16 && precision > 0) {
            prefix = true;
            width -= 2;
        }
    }
    if ((flags & FMT_ZERO) && precision < width)
        precision = width;
    width -= precision;
    if (!(flags & FMT_LEFT))
        put_repeat(o, ' ', width);
    if (sign)
        put(o, sign);
    if (prefix) {
        put(o, '0');
        put(o, (flags & FMT_LOWER) ? 'x' : 'X');
    }
    put_repeat(o, '0', (s64)precision - ndigits);
    for (char *p = end - ndigits; p < end; p++)
        put(o, *p);
    if (flags & FMT_LEFT)
        put_repeat(o, ' ', width);
}


// UTF-8 length of the wide character at s within limit bytes; 0 when it
// does not fit. *units is set to the units it covers.
int wide_char_length(const u16 *s, s32 limit, int *units)
{
    u16 c = load_le16(s);
    *units = 1;
    if (c < 0x80)
        return limit >= 1 ? 1 : 0;
    if (c < 0x800)
        return limit >= 2 ? 2 : 0;
    if (c >= 0xd800 && c <= 0xdbff) {
        if (limit < 4)
            return 0;
        u16 low = load_le16(s + 1);
        if (low >= 0xdc00 && low <= 0xdfff) {
            *units = 2;
            return 4;
        }
        return 3;
    }
    return limit >= 3 ? 3 : 0;
}

void put_wide_char(sink &o, u32 cp)
{
    if (cp < 0x80) {
        put(o, (char)cp);
        return;
    }
    char bytes[4];
    int n;
    if (cp < 0x800) {
        bytes[0] = (char)(0xc0 | (cp >> 6));
        n = 2;
    } else if (cp < 0x10000) {
        bytes[0] = (char)(0xe0 | (cp >> 12));
        n = 3;
    } else {
        bytes[0] = (char)(0xf0 | (cp >> 18));
        n = 4;
    }
    for (int i = 1; i < n; i++)
        bytes[i] = (char)(0x80 | ((cp >> (6 * (n - 1 - i))) & 0x3f));
    // Stored only whole, with room for a NUL after it; else the text is
    // ended where the character would start.
    if (o.count + n + 1 <= o.size) {
        for (int i = 0; i < n; i++)
            o.buf[o.count + i] = bytes[i];
    } else if (o.count < o.size) {
        o.buf[o.count] = 0;
    }
    o.count += n;
}

void put_wide_string(sink &o, const u16 *s, unsigned flags, s32 width, s32 precision)
{
    s32 len = 0;
    const u16 *p = s;
    // Nothing is read once the precision is used up: a caller may bound an
    // unterminated string by the precision alone.
    while (len < precision && load_le16(p)) {
        int units;
        int n = wide_char_length(p, precision - len, &units);
        if (!n)
            break;
        len += n;
        p += units;
    }
    const u16 *stop = p;
    width -= len;
    if (!(flags & FMT_LEFT))
        put_repeat(o, ' ', width);
    for (p = s; p < stop;) {
        u32 c = load_le16(p++);
        u32 next = p < stop ? load_le16(p) : 0;
        if (c >= 0xd800 && c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (next - 0xdc00);
            p++;
        } else if (c >= 0xd800 && c <= 0xdfff) {
            c = 0xfffd;
        }
        put_wide_char(o, c);
    }
    if (flags & FMT_LEFT)
        put_repeat(o, ' ', width);
}

void put_text(sink &o, const char *s, s32 len, unsigned flags, s32 width)
{
    width -= len;
    if (!(flags & FMT_LEFT))
        put_repeat(o, ' ', width);
    for (s32 i = 0; i < len; i++)
        put(o, s[i]);
    if (flags & FMT_LEFT)
        put_repeat(o, ' ', width);
}

u64 fetch_signed(boot_va_list *ap, qualifier q)
{
    switch (q) {
    case Q_L:
    case Q_LL: return (u64)__builtin_va_arg(*ap, long long);
    case Q_H: return (u64)(s64)(short)__builtin_va_arg(*ap, int);
    case Q_HH: return (u64)(s64)(signed char)__builtin_va_arg(*ap, int);
    default: return (u64)(s64)__builtin_va_arg(*ap, int);
    }
}

u64 fetch_unsigned(boot_va_list *ap, qualifier q)
{
    switch (q) {
    case Q_L:
    case Q_LL: return (u64)__builtin_va_arg(*ap, unsigned long long);
    case Q_H: return (u16)__builtin_va_arg(*ap, unsigned int);
    case Q_HH: return (u8)__builtin_va_arg(*ap, unsigned int);
    default: return __builtin_va_arg(*ap, unsigned int);
    }
}

} // namespace

int format_read_int(const char **fmt, boot_va_list *args)
{
    const char *p = *fmt;
    if (*p == '*') {
        *fmt = p + 1;
        return __builtin_va_arg(*args, int);
    }
    u32 value = 0; // 32-bit arithmetic: a long run of digits wraps
    while (*p >= '0' && *p <= '9')
        value = value * 10 + (u32)(*p++ - '0');
    *fmt = p;
    return (int)value;
}

int efi_vsnprintf(char *buf, usize size, const char *fmt, boot_va_list args)
{
    boot_va_list ap;
    __builtin_va_copy(ap, args);
    sink o{buf, size, 0};

    while (*fmt) {
        if (*fmt != '%') {
            put(o, *fmt++);
            continue;
        }
        fmt++;
        if (*fmt == '%') {
            put(o, '%');
            fmt++;
            continue;
        }
        unsigned flags = 0;
        for (;; fmt++) {
            if (*fmt == '-')
                flags |= FMT_LEFT;
            else if (*fmt == '0')
                flags |= FMT_ZERO;
            else if (*fmt == '+')
                flags |= FMT_PLUS;
            else if (*fmt == ' ')
                flags |= FMT_SPACE;
            else if (*fmt == '#')
                flags |= FMT_ALT;
            else
                break;
        }
        s32 width = format_read_int(&fmt, &ap);
        if (width < 0) {
            flags |= FMT_LEFT;
            width = width == (s32)0x80000000 ? 0x7fffffff : -width;
        }
        if (flags & FMT_LEFT)
            flags &= ~FMT_ZERO;
        s32 precision = -1;
        if (*fmt == '.') {
            fmt++;
            precision = format_read_int(&fmt, &ap);
            if (precision >= 0)
                flags &= ~FMT_ZERO;
            else
                precision = -1;
        }
        qualifier q = Q_NONE;
        if (*fmt == 'h') {
            fmt++;
            q = Q_H;
            if (*fmt == 'h') {
                fmt++;
                q = Q_HH;
            }
        } else if (*fmt == 'l') {
            fmt++;
            q = Q_L;
            if (*fmt == 'l') {
                fmt++;
                q = Q_LL;
            }
        }
        if (q == Q_L || q == Q_LL)
            flags |= FMT_WIDE;

        switch (*fmt) {
        case 'd':
        case 'i':
            put_number(o, fetch_signed(&ap, q), 10, (flags & ~FMT_ALT) | FMT_SIGNED, width, precision);
            break;
        case 'u':
            put_number(o, fetch_unsigned(&ap, q), 10, flags & ~FMT_ALT, width, precision);
            break;
        case 'o':
            put_number(o, fetch_unsigned(&ap, q), 8, flags, width, precision);
            break;
        case 'x':
            put_number(o, fetch_unsigned(&ap, q), 16, flags | FMT_LOWER, width, precision);
            break;
        case 'X':
            put_number(o, fetch_unsigned(&ap, q), 16, flags, width, precision);
            break;
        case 'p':
            put_number(o, (u64)(uptr)__builtin_va_arg(ap, void *), 16, flags | FMT_LOWER, width,
                       precision < 0 ? 16 : precision);
            break;
        case 'c': {
            int c = __builtin_va_arg(ap, int);
            flags &= FMT_LEFT | FMT_WIDE;
            if (flags & FMT_WIDE) {
                u16 unit[2] = {(u16)c, 0};
                put_wide_string(o, unit, flags, width, PRECISION_UNLIMITED);
            } else {
                char ch = (char)c;
                put_text(o, &ch, 1, flags, width);
            }
            break;
        }
        case 's': {
            const void *s = __builtin_va_arg(ap, const void *);
            flags &= FMT_LEFT | FMT_WIDE;
            if (precision < 0)
                precision = PRECISION_UNLIMITED;
            if (!s) {
                put_text(o, "(null)", precision >= 6 ? 6 : 0, flags, width);
            } else if (flags & FMT_WIDE) {
                put_wide_string(o, (const u16 *)s, flags, width, precision);
            } else {
                const char *t = (const char *)s;
                s32 len = 0;
                while (len < precision && t[len])
                    len++;
                put_text(o, t, len, flags, width);
            }
            break;
        }
        default:
            // Unsupported conversion (or the end of the format): the output
            // ends here.
            goto done;
        }
        fmt++;
    }
done:
    __builtin_va_end(ap);
    if (size > 0)
        buf[o.count < size - 1 ? o.count : size - 1] = 0;
    return (int)o.count;
}

extern "C" int BOOT_LIBC_NAME(vsnprintf)(char *buf, usize size, const char *fmt, boot_va_list args)
{
    return efi_vsnprintf(buf, size, fmt, args);
}

extern "C" int BOOT_LIBC_NAME(snprintf)(char *buf, usize size, const char *fmt, ...)
{
    boot_va_list ap;
    __builtin_va_start(ap, fmt);
    int n = efi_vsnprintf(buf, size, fmt, ap);
    __builtin_va_end(ap);
    return n;
}
