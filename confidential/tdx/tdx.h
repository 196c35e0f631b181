// TDX guest calls: the TDCALL wrappers, the TDVMCALL wrapper with its fatal
// stop, port I/O through the hypervisor, guest detection and page
// acceptance through the TDX module.
#pragma once

#include "lib/types.h"

// The registers a TDCALL takes and gives back. Callers fill a record on the
// stack, zero except for the fields the call uses.
struct tdx_module_args {
    u64 rcx, rdx, r8, r9, r10, r11, r12, r13, r14, r15, rbx, rdi, rsi;
};
static_assert(sizeof(tdx_module_args) == 13 * 8, "tdx_module_args size");
static_assert(BOOT_OFFSET_OF(tdx_module_args, r10) == 32, "r10 offset");
static_assert(BOOT_OFFSET_OF(tdx_module_args, r12) == 48, "r12 offset");
static_assert(BOOT_OFFSET_OF(tdx_module_args, rbx) == 80, "rbx offset");
static_assert(BOOT_OFFSET_OF(tdx_module_args, rsi) == 96, "rsi offset");

// TDCALL leaves (RAX in; RAX out is the completion status, 0 success).
#define TDG_VP_VMCALL 0ull
#define TDG_MEM_PAGE_ACCEPT 6ull

// Page levels of TDG_MEM_PAGE_ACCEPT, or-ed into the address in RCX.
#define TDX_PAGE_LEVEL_4K 0u
#define TDX_PAGE_LEVEL_2M 1u
#define TDX_PAGE_LEVEL_1G 2u

// TDVMCALL: registers exposed to the hypervisor (RDX, RBX, RSI, RDI and R8
// to R15), in RCX.
#define TDVMCALL_EXPOSE_REGS_MASK 0xffccull
// Sub-function (R11) of port I/O: R12 size, R13 direction, R14 port, R15
// value out; R11 the value in.
#define TDVMCALL_PORT_IO 30ull
#define TDVMCALL_PORT_READ 0ull
#define TDVMCALL_PORT_WRITE 1ull

// CPUID leaf 0x21, subleaf 0: EBX, EDX, ECX of a TDX guest.
#define TDX_CPUID_LEAF 0x21u
#define TDX_IDENT_EBX 0x65746e49u // "Inte"
#define TDX_IDENT_EDX 0x5844546cu // "lTDX"
#define TDX_IDENT_ECX 0x20202020u // "    "

#define TDX_MSG_HYPERCALL_FAILED "TDVMCALL failed. TDX module bug?"

// The wrappers (confidential/tdx/tdcall.S): RAX = leaf, the record gives the
// other registers; each returns RAX.
//   __tdcall            loads RCX, RDX, R8-R11; writes nothing back
//   __tdcall_ret        loads and writes back RCX, RDX, R8-R11
//   __tdcall_saved_ret  loads and writes back all thirteen; keeps RBX and
//                       R12-R15; clears RCX, RDX, R8-R11 and RDI afterwards
extern "C" u64 __tdcall(u64 leaf, tdx_module_args *args);
extern "C" u64 __tdcall_ret(u64 leaf, tdx_module_args *args);
extern "C" u64 __tdcall_saved_ret(u64 leaf, tdx_module_args *args);

// TDVMCALL with args; returns the hypervisor's result (R10), the record
// holding every output. A failed TDCALL stops the machine.
u64 __tdx_hypercall(tdx_module_args *args);
BOOT_NORETURN void __tdx_hypercall_failed(void);

// The TDX forms of the port_io_hooks slots.
u8 tdx_port_inb(u16 port);
void tdx_port_outb(u8 value, u16 port);
void tdx_port_outw(u16 value, u16 port);

// In a TDX guest, switches port_io_hooks to the routines above.
void tdx_detect_guest(void);

// Accepts [start, end) with the largest pages that fit; false when a piece
// is unaligned, shorter than 4 KiB or refused at 4 KiB.
bool tdx_accept_memory(u64 start, u64 end);
