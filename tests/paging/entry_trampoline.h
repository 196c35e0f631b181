// The exception trampoline of entry_trampoline.S: it loads `in` into the
// registers, pushes a frame the way the processor delivers an exception
// (aligned stack, SS/RSP/RFLAGS/CS/RIP, the error code when asked) and jumps
// to the entry stub; entry_resume, reached by the stub's IRETQ, stores the
// registers into `out` and returns to the caller.
#pragma once

#include "lib/types.h"

struct entry_cpu_state {
    u64 in[16];  // rax rbx rcx rdx rsi rdi rbp r8 r9 r10 r11 r12 r13 r14 r15 pad
    u64 out[16];
    u64 error_code, has_error_code, set_df;
    u64 flags_after, resumed_at;
    u64 frame_rsp, frame_rip, frame_cs, frame_ss, frame_flags;
    u64 rip_in;
};
static_assert(BOOT_OFFSET_OF(entry_cpu_state, error_code) == 0x100, "layout shared with the trampoline");
static_assert(BOOT_OFFSET_OF(entry_cpu_state, frame_flags) == 0x148, "layout shared with the trampoline");
static_assert(BOOT_OFFSET_OF(entry_cpu_state, rip_in) == 0x150, "layout shared with the trampoline");

extern "C" void deliver_exception(void (*entry)(void), entry_cpu_state *state);
extern "C" void entry_resume(void);
extern "C" void entry_resume_alt(void);
