// The pieces of the #VC handler that uses the boot GHCB: one emulation
// routine per kind of intercepted instruction. Each works on the decoded
// instruction and the frame in ctxt and says how the handler goes on.
#pragma once

#include "confidential/sev/runtime/sev_runtime.h"

enum vc_outcome {
    VC_ADVANCE,  // emulated: step over the instruction
    VC_REPEAT,   // part of a REP string done: run the instruction again
    VC_FAIL,     // not emulated: the handler stops the machine
};

#define SEV_EXIT_EXCEPTION_FIRST 0x40ull
#define SEV_EXIT_EXCEPTION_LAST 0x5full

vc_outcome vc_handle_cpuid(ghcb *g, es_em_ctxt *ctxt);
vc_outcome vc_handle_rdtsc(ghcb *g, es_em_ctxt *ctxt, u64 exit_code);
vc_outcome vc_handle_ioio(ghcb *g, es_em_ctxt *ctxt);

// The IOIO exit information of an IN, OUT, INS or OUTS (0 for any other
// instruction, which has no such form).
u64 vc_ioio_exit_info(const es_em_ctxt *ctxt);

#define IOIO_TYPE_IN (1ull << 0)
#define IOIO_STRING (1ull << 2)
#define IOIO_REP (1ull << 3)
#define IOIO_DATA_8 (1ull << 4)
#define IOIO_DATA_16 (1ull << 5)
#define IOIO_DATA_32 (1ull << 6)
#define IOIO_ADDR_16 (1ull << 7)
#define IOIO_ADDR_32 (1ull << 8)
#define IOIO_ADDR_64 (1ull << 9)
#define IOIO_SEG_DS (3ull << 10)
#define IOIO_PORT_SHIFT 16

// Register values of a result that the processor zero-extends (CPUID,
// RDTSC, RDTSCP write 32-bit registers).
static inline u64 low32(u64 value) { return value & 0xffffffffull; }
