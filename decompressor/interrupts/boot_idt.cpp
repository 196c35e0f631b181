// The 64-bit boot interrupt table: the two install stages, the teardown
// and the NMI counter.
#include "decompressor/interrupts/boot_idt.h"

#include "cc/sev_paging_seams.h"

// Initialised data (zeros in the file): the self-copy carries what stage 1
// wrote. The register starts as {0x1ff, 0}; the stages only set its address.
__attribute__((section(".data"))) gate_struct boot_idt_gates[BOOT_IDT_ENTRIES];
desc_ptr boot_idt_register = {BOOT_IDT_SIZE, 0};

// Zero-initialised: starts at 0 in the relocated copy.
int early_nmi_count;

void boot_idt_set_gate(unsigned int vector, u64 handler)
{
    gate_struct gate;
    __builtin_memset(&gate, 0, sizeof(gate));
    gate.offset_low = (u16)handler;
    gate.segment = HEAD_CODE64_SELECTOR;
    gate.bits = GATE_ATTR_TRAP_PRESENT;
    gate.offset_middle = (u16)(handler >> 16);
    gate.offset_high = (u32)(handler >> 32);
    __builtin_memcpy(&boot_idt_gates[vector], &gate, sizeof(gate));
}

static u64 address_of(void (*entry)(void)) { return (u64)(uptr)entry; }

extern "C" void load_early_idt(void)
{
    boot_idt_register.address = (u64)(uptr)boot_idt_gates;
    boot_idt_set_gate(X86_TRAP_VC, address_of(vc_entry_no_ghcb));
    prim_lidt(&boot_idt_register);
}

extern "C" void load_boot_idt(void)
{
    boot_idt_register.address = (u64)(uptr)boot_idt_gates;
    // An exception without a handler of its own is reported, not left to
    // end in a triple fault.
    for (unsigned int vector = 0; vector < BOOT_IDT_ENTRIES; vector++)
        if (vector != X86_TRAP_NMI && vector != X86_TRAP_PF && vector != X86_TRAP_VC)
            boot_idt_set_gate(vector, address_of(boot_fault_entries) + vector * BOOT_FAULT_ENTRY_SIZE);
    boot_idt_set_gate(X86_TRAP_PF, address_of(page_fault_entry));
    boot_idt_set_gate(X86_TRAP_NMI, address_of(nmi_entry));
    // Without SEV-ES the gate stays present with handler 0: it replaces the
    // stage-1 gate that points into the image as it was loaded.
    boot_idt_set_gate(X86_TRAP_VC, (sev_status_word & SEV_STATUS_ES) ? address_of(vc_entry_with_ghcb) : 0);
    prim_lidt(&boot_idt_register);
}

void teardown_exception_handling(void)
{
    sev_es_unmap_boot_ghcb();
    boot_idt_register.size = 0;
    boot_idt_register.address = 0;
    prim_lidt(&boot_idt_register);
}

extern "C" void boot_nmi_handler(pt_regs *, unsigned long) { early_nmi_count++; }
