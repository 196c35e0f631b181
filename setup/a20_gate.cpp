// A20 gate: already on, through the BIOS, through the 8042 keyboard
// controller, through the fast gate at port 0x92; each method checked by
// writing below 1 MiB and reading through the alias 1 MiB higher.
#include "setup/a20_pm.h"

#include "decompressor/runtime/port_io.h"
#include "setup/bios_call.h"
#include "setup/realmode_ops.h"

// Rounds of the long test (data, so that host tests of a machine without a
// working gate can shorten it).
int a20_long_test_rounds = A20_TEST_LONG;

namespace {
constexpr u16 A20_TEST_OFFSET = 0x200;  // linear 0x200: the vector of INT 80h
constexpr u16 A20_ALIAS_SEGMENT = 0xffff;
constexpr u16 A20_ALIAS_OFFSET = 0x210;  // 0xffff0 + 0x210 = 0x100200
constexpr u16 KBC_STATUS = 0x64;
constexpr u16 KBC_DATA = 0x60;
constexpr u16 SYSTEM_CONTROL_A = 0x92;

u8 inb(u16 port) { return port_io_hooks.read_byte(port); }
void outb(u8 v, u16 port) { port_io_hooks.write_byte(v, port); }

void a20_bios(void)
{
    bios_regs r;
    bios_regs_init(&r);
    r.ax = 0x2401;
    bios_int_call(0x15, &r, nullptr);
}

void a20_kbc(void)
{
    kbc_drain();
    outb(0xd1, KBC_STATUS);  // write output port
    kbc_drain();
    outb(0xdf, KBC_DATA);  // A20 on
    kbc_drain();
    outb(0xff, KBC_STATUS);  // null command
    kbc_drain();
}

void a20_fast(void)
{
    u8 v = inb(SYSTEM_CONTROL_A);
    v |= 0x02;   // A20 on
    v &= ~0x01;  // never the reset bit
    outb(v, SYSTEM_CONTROL_A);
}
}  // namespace

int a20_wraparound_test(int rounds)
{
    prim_set_fs(0);
    rm_set_gs(A20_ALIAS_SEGMENT);
    u32 saved = rm_fs_read32(A20_TEST_OFFSET);
    u32 ctr = saved;
    u32 r = 0;
    while (rounds-- > 0) {
        ctr++;
        rm_fs_write32(A20_TEST_OFFSET, ctr);
        port80_delay();
        r = rm_gs_read32(A20_ALIAS_OFFSET) ^ ctr;
        if (r)
            break;
    }
    rm_fs_write32(A20_TEST_OFFSET, saved);
    return (int)r;
}

int kbc_drain(void)
{
    int ffs = KBC_MISSING_READS;
    for (int loops = KBC_DRAIN_POLLS; loops; loops--) {
        port80_delay();
        u8 status = inb(KBC_STATUS);
        if (status == 0xff && --ffs == 0)
            return -1;
        if (status & 1) {
            port80_delay();
            (void)inb(KBC_DATA);
        } else if (!(status & 2)) {
            return 0;
        }
    }
    return -1;
}

int a20_gate_enable(void)
{
    for (int loops = A20_ENABLE_LOOPS; loops; loops--) {
        if (a20_wraparound_test(A20_TEST_SHORT))
            return 0;
        a20_bios();
        if (a20_wraparound_test(A20_TEST_SHORT))
            return 0;
        int err = kbc_drain();
        if (a20_wraparound_test(A20_TEST_SHORT))
            return 0;
        if (!err) {
            a20_kbc();
            if (a20_wraparound_test(a20_long_test_rounds))
                return 0;
        }
        a20_fast();
        if (a20_wraparound_test(a20_long_test_rounds))
            return 0;
    }
    return -1;
}
