// Scripted stand-ins for what the extraction driver calls around the
// destination checks: the placement (kaslr_choose_location) and the
// unpacker (unpack_kernel), with the build record of a kernel that needs
// 0x4200000 bytes at its destination. They record what they were given.
#pragma once

#include <cstdint>

#include "decompressor/unpack/unpack.h"
#include "lib/types.h"

struct placement_call {
    bool made = false;
    u64 input, input_length, output_in, size;
    u64 set_output, set_virt; // what the placement hands back
    bool heap_ready;
    u64 rsdp_seen;
};
extern placement_call g_place;

struct unpack_call {
    bool made = false;
    u64 output, virt;
    unpack_error_fn error;
    int idt_loads_before;
};
extern unpack_call g_unpack;
