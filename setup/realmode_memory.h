// Memory copies of the setup program: within the setup segment, and between
// it and the segment in FS (the video code's screen save and restore).
#pragma once

#include "lib/types.h"

void realmode_memcpy(void *dst, const void *src, u32 n);
void realmode_memzero(void *dst, u32 n);
void fs_segment_read(void *dst, u32 src, u32 n);
void fs_segment_write(u32 dst, const void *src, u32 n);
