// Register-block set-up and the keyboard and clock services of the BIOS.
#include "setup/bios_call.h"

#include "decompressor/runtime/port_io.h"
#include "setup/realmode_ops.h"
#include "setup/setup_globals.h"

u16 setup_segment(void) { return rm_read_ds(); }

void bios_regs_init(bios_regs *r)
{
    u8 *p = (u8 *)r;
    for (usize i = 0; i < sizeof(*r); i++)
        p[i] = 0;
    r->ds = rm_read_ds();
    r->es = r->ds;
    r->fs = rm_read_fs();
    r->gs = rm_read_gs();
    r->eflags = X86_EFLAGS_CF;
}

void bios_call_ax(u8 int_no, u16 ax, bios_regs *r)
{
    bios_regs_init(r);
    r->ax = ax;
    bios_int_call(int_no, r, r);
}

int bios_key_waiting(void)
{
    bios_regs r;
    bios_call_ax(0x16, 0x0100, &r);
    return (r.eflags & X86_EFLAGS_ZF) ? 0 : 1;
}

int bios_read_key(void)
{
    bios_regs r;
    bios_call_ax(0x16, 0x0000, &r);
    return r.al;
}

void bios_drain_keyboard(void)
{
    while (bios_key_waiting())
        bios_read_key();
}

u8 bios_rtc_seconds(void)
{
    bios_regs r;
    bios_call_ax(0x1a, 0x0200, &r);
    return r.dh;
}

int read_key_with_timeout(void)
{
    u8 t0 = bios_rtc_seconds();
    int count = 30;
    for (;;) {
        if (bios_key_waiting())
            return bios_read_key();
        u8 t1 = bios_rtc_seconds();
        if (t1 != t0) {
            t0 = t1;
            if (--count == 0)
                return 0;
        }
    }
}

void port80_delay(void) { port_io_hooks.write_byte(0, 0x80); }
