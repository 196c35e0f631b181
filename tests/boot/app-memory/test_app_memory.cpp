// memset and memcpy for the freestanding EFI programs of the boot tests
// (hand-over loader, Apple stand-in, seed loader): the compiler may call
// them, and these programs link no library.
#include "tests/boot/app-memory/test_app_memory.h"

void *memset(void *d, int c, usize n)
{
    u8 *p = (u8 *)d;
    for (usize i = 0; i < n; i++)
        p[i] = (u8)c;
    return d;
}

void *memcpy(void *d, const void *s, usize n)
{
    u8 *p = (u8 *)d;
    const u8 *q = (const u8 *)s;
    for (usize i = 0; i < n; i++)
        p[i] = q[i];
    return d;
}
