// Start-up and main sequence of the real-mode setup program.
#pragma once

#include "lib/types.h"

extern "C" {
// Stack top for realmode_start: the loader's SP when its stack is in the
// setup segment, else the end of the heap (or of the BSS) plus the stack;
// runs on the loader's stack before the BSS is cleared.
u32 realmode_stack_top(u32 loader_ss, u32 loader_sp);
BOOT_NORETURN void realmode_main(void);
}

// Steps of realmode_main.
void copy_boot_header(void);
void heap_setup(u32 stack_pointer);
