// memcmp, bcmp, memset, memmove, memcpy. Names follow lib/libc_names.h.
#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/string_routines.h"

namespace {

// Forward copy: n / 8 eight-byte words with a block move, then the n mod 8
// remaining bytes.
void copy_forward(void *dest, const void *src, usize n)
{
    usize words = n >> 3;
    usize bytes = n & 7;
    asm volatile("rep movsq" : "+D"(dest), "+S"(src), "+c"(words) : : "memory");
    asm volatile("rep movsb" : "+D"(dest), "+S"(src), "+c"(bytes) : : "memory");
}

// Backward copy, one byte at a time from the last to the first.
void copy_backward(void *dest, const void *src, usize n)
{
    volatile u8 *d = (u8 *)dest;
    const volatile u8 *s = (const u8 *)src;
    while (n--)
        d[n] = s[n];
}

// dest starts inside [src, src + n).
bool dest_inside_source(const void *dest, const void *src, usize n)
{
    uptr d = (uptr)dest, s = (uptr)src;
    return s < d && d - s < n;
}

} // namespace

extern "C" {

int BOOT_LIBC_NAME(memcmp)(const void *a, const void *b, usize n)
{
    bool differ;
    if (n == 0)
        return 0;
    asm volatile("repe cmpsb" : "=@ccnz"(differ), "+S"(a), "+D"(b), "+c"(n) : : "memory");
    return differ ? 1 : 0;
}

int BOOT_LIBC_NAME(bcmp)(const void *a, const void *b, usize n)
{
    return BOOT_LIBC_NAME(memcmp)(a, b, n);
}

void *BOOT_LIBC_NAME(memset)(void *s, int c, usize n)
{
    void *d = s;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"((u8)c) : "memory");
    return s;
}

void *BOOT_LIBC_NAME(memmove)(void *dest, const void *src, usize n)
{
    if (dest_inside_source(dest, src, n))
        copy_backward(dest, src, n);
    else
        copy_forward(dest, src, n);
    return dest;
}

void *BOOT_LIBC_NAME(memcpy)(void *dest, const void *src, usize n)
{
    if (dest_inside_source(dest, src, n)) {
        warn("Avoiding potentially unsafe overlapping memcpy()!");
        copy_backward(dest, src, n);
    } else {
        copy_forward(dest, src, n);
    }
    return dest;
}

} // extern "C"
