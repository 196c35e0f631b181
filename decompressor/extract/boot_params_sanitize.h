// The sanitize step of a boot_params whose sentinel byte is set (a loader
// that copied the image's first sectors wholesale): every member outside
// the keep list becomes 0. The test kernel runs the same step, as the
// kernel proper does before it reads the block.
#pragma once

#include "lib/types.h"

struct boot_params;

struct boot_params_to_save {
    u32 start;
    u32 len;
};

#define BOOT_PARAMS_KEEP_COUNT 20
extern const boot_params_to_save boot_params_keep_list[BOOT_PARAMS_KEEP_COUNT];

// Clears every member of bp outside the keep list when bp->sentinel is set.
void sanitize_boot_params(boot_params *bp);
