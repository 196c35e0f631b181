// memset and memcpy of the freestanding EFI programs of the boot tests
// (test_app_memory.cpp).
#pragma once

#include "lib/types.h"

extern "C" {
void *memset(void *d, int c, usize n);
void *memcpy(void *d, const void *s, usize n);
}
