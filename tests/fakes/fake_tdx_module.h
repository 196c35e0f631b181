// Simulated TDX module for host tests, behind the TDCALL hook of the
// simulated hypervisor, and the host forms of the TDCALL wrappers of
// confidential/tdx/tdx.h: they pass the registers their rules name (the image's
// own wrappers are checked under the emulator) to prim_tdcall.
//
// The module answers leaf 6 (accept a page) and leaf 0 (TDVMCALL) with the
// port-I/O sub-function, which reaches the fake processor's port handlers
// (on_in / on_out) as the plain instructions would. Every call is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "arch/cc_primitives.h"

struct fake_tdx_module {
    // Every TDCALL with the registers as the guest loaded them.
    std::vector<tdcall_regs> calls;
    // Non-zero: every call completes with this status (a failing module).
    uint64_t fail_status = 0;
    // Past this many calls the module stops the test through HLT (a guest
    // caught in a loop of calls).
    size_t call_limit = 100000;

    // ---- leaf 6: (address, level) of each request and whether it was
    // taken; refuse says no to a request.
    struct accept_request {
        uint64_t address;
        unsigned level;
        bool taken;
    };
    std::vector<accept_request> accepts;
    std::function<bool(uint64_t address, unsigned level)> refuse;

    // ---- TDVMCALL port I/O: each access; port_error gives the
    // hypervisor's result (0 = done).
    struct port_access {
        unsigned size;
        bool write;
        uint16_t port;
        uint64_t value; // written, or read back
    };
    std::vector<port_access> port_io;
    std::function<uint64_t(uint16_t port, bool write)> port_error;
};

fake_tdx_module &the_fake_tdx_module();
// Resets the module and routes the simulated hypervisor's TDCALL hook to it.
void fake_tdx_module_reset();

// CPUID leaf 0x21 answers of the fake processor: a TDX guest's, or the
// given registers.
void fake_cpuid_tdx_leaf(uint32_t ebx, uint32_t edx, uint32_t ecx);
void fake_cpuid_tdx_guest();
