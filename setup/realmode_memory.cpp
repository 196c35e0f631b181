// Copies within the setup segment and through FS; in the setup program also
// the memcpy and memset that the compiler may call for record copies.
#include "setup/realmode_memory.h"

#include "lib/libc_names.h"
#include "setup/realmode_ops.h"

void realmode_memcpy(void *dst, const void *src, u32 n)
{
    u8 *d = (u8 *)dst;
    const u8 *s = (const u8 *)src;
    // Doublewords (one unaligned move each), then the remaining bytes.
    for (u32 i = 0; i < n / 4; i++, d += 4, s += 4) {
        u32 v;
        __builtin_memcpy(&v, s, 4);
        __builtin_memcpy(d, &v, 4);
    }
    for (u32 i = 0; i < n % 4; i++)
        *d++ = *s++;
}

void realmode_memzero(void *dst, u32 n)
{
    u8 *d = (u8 *)dst;
    for (u32 i = 0; i < n; i++)
        d[i] = 0;
}

void fs_segment_read(void *dst, u32 src, u32 n)
{
    u8 *d = (u8 *)dst;
    for (u32 i = 0; i < n; i++)
        d[i] = rm_fs_read8((u16)(src + i));
}

void fs_segment_write(u32 dst, const void *src, u32 n)
{
    const u8 *s = (const u8 *)src;
    for (u32 i = 0; i < n; i++)
        rm_fs_write8((u16)(dst + i), s[i]);
}

#ifndef BOOT_HOST
extern "C" void *memcpy(void *dst, const void *src, usize n)
{
    realmode_memcpy(dst, src, n);
    return dst;
}

extern "C" void *memset(void *s, int c, usize n)
{
    u8 *p = (u8 *)s;
    while (n--)
        *p++ = (u8)c;
    return s;
}
#endif
