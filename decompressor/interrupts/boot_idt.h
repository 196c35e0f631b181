// The decompressor's 64-bit boot interrupt table: two install stages, the
// teardown, the NMI counter and the entry stubs (boot_idt_entries.S).
//
// Calling contract for the head code (standard x86-64 convention, no
// arguments, nothing returned, RBX/RBP/R12-R15 preserved):
//   load_early_idt()  stage 1, at the load address, before SEV detection:
//                     only vector 29 (#VC, no GHCB).
//   load_boot_idt()   stage 2, in the relocated copy right after its
//                     zero-initialised area is cleared, before the identity
//                     maps: vectors 2 (NMI), 14 (#PF), 29, and every other
//                     vector to an entry that reports it and halts.
// Both write the table's run-time address into boot_idt_register and LIDT it.
#pragma once

#include "arch/primitives.h"
#include "arch/pt_regs.h"
#include "lib/types.h"

// The standard 64-bit IDT gate.
struct gate_struct {
    u16 offset_low;
    u16 segment;
    u16 bits; // idt_bits: ist 0-2, zero 3-7, type 8-12, dpl 13-14, p 15
    u16 offset_middle;
    u32 offset_high;
    u32 reserved;
};
static_assert(sizeof(gate_struct) == 16, "gate_struct size");
static_assert(BOOT_OFFSET_OF(gate_struct, offset_high) == 8, "gate_struct.offset_high");

#define GATE_ATTR_TRAP_PRESENT 0x8f00 // present, DPL 0, 64-bit trap gate, IST 0
#define HEAD_CODE64_SELECTOR 0x10
#define BOOT_IDT_ENTRIES 32
#define BOOT_IDT_SIZE (BOOT_IDT_ENTRIES * 16 - 1) // 0x1ff

#define X86_TRAP_NMI 2
#define X86_TRAP_PF 14
#define X86_TRAP_VC 29

// In the initialised data: carried by the self-copy.
extern gate_struct boot_idt_gates[BOOT_IDT_ENTRIES];
extern desc_ptr boot_idt_register;

// Writes the gate for one vector of boot_idt_gates (selector 0x10, 0x8f00).
void boot_idt_set_gate(unsigned int vector, u64 handler);

extern "C" void load_early_idt(void);
extern "C" void load_boot_idt(void);
// Removes the boot GHCB mapping under SEV-ES and loads an empty IDT; the
// extraction driver calls it before the kernel proper runs.
void teardown_exception_handling(void);
// NMIs taken on the boot IDT.
extern int early_nmi_count;

extern "C" void boot_nmi_handler(pt_regs *regs, unsigned long error_code);

// Entry stubs: gate targets only, never called.
extern "C" void nmi_entry(void);
extern "C" void page_fault_entry(void);
extern "C" void vc_entry_no_ghcb(void);
extern "C" void vc_entry_with_ghcb(void);
// The entries of the other vectors, BOOT_FAULT_ENTRY_SIZE bytes each from
// vector 0 up; stage 2 points every vector but 2, 14 and 29 at its own.
extern "C" void boot_fault_entries(void);
#define BOOT_FAULT_ENTRY_SIZE 16

// Reports vector, error code and the interrupted RIP, then halts.
extern "C" BOOT_NORETURN void boot_unexpected_exception(pt_regs *regs, unsigned long error_code,
                                                        unsigned long vector);
