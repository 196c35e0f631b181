// The last step of the setup program: interrupts and NMI off, A20 on, the
// coprocessor reset, the 8259s masked, a null IDT and the boot GDT, then the
// jump into 32-bit protected mode at code32_start.
#include "setup/a20_pm.h"

#include "arch/primitives.h"
#include "decompressor/runtime/port_io.h"
#include "setup/bios_call.h"
#include "setup/realmode_ops.h"
#include "setup/setup_globals.h"
#include "setup/tty.h"

// Selector 0x10 code, 0x18 data (flat 4 GiB), 0x20 a TSS that only gives TR
// a valid selector.
alignas(16) const u64 boot_gdt[5] = {
    0,
    0,
    0x00cf9b000000ffffull,
    0x00cf93000000ffffull,
    0x0000890010000067ull,
};

namespace {
const rm_desc_ptr null_idt = {0, 0};
rm_desc_ptr gdt_ptr;

void outb(u8 v, u16 port) { port_io_hooks.write_byte(v, port); }

void realmode_switch_hook(void)
{
    if (boot_params.hdr.realmode_swtch) {
        realmode_far_call(boot_params.hdr.realmode_swtch);
    } else {
        prim_cli();
        outb(0x80, 0x70);  // NMI off
        port80_delay();
    }
}

void reset_coprocessor(void)
{
    outb(0, 0xf0);
    port80_delay();
    outb(0, 0xf1);
    port80_delay();
}

void mask_all_interrupts(void)
{
    outb(0xff, 0xa1);  // every line of the secondary
    port80_delay();
    outb(0xfb, 0x21);  // every line of the primary but the cascade
    port80_delay();
}
}  // namespace

void protected_mode_enter(void)
{
    realmode_switch_hook();
    if (a20_gate_enable()) {
        tty_puts("A20 gate not responding, unable to boot...\n");
        realmode_halt();
    }
    reset_coprocessor();
    mask_all_interrupts();
    rm_lidt(&null_idt);
    gdt_ptr.limit = sizeof(boot_gdt) - 1;
    gdt_ptr.base = setup_linear(setup_offset(boot_gdt));
    rm_lgdt(&gdt_ptr);
    enter_pm32_stub(boot_params.hdr.code32_start, setup_linear(setup_offset(&boot_params)));
}
