// Keyboard shift flags and repeat rate; the SpeedStep (IST) record.
#include "setup/bios_probes.h"

#include "decompressor/runtime/cpu_features.h"
#include "setup/bios_call.h"
#include "setup/setup_globals.h"

void keyboard_setup(void)
{
    bios_regs r;
    bios_call_ax(0x16, 0x0200, &r);
    boot_params.kbd_status = r.al;

    bios_regs_init(&r);
    r.ax = 0x0305;
    r.bx = 0;
    bios_int_call(0x16, &r, nullptr);
}

void ist_query(void)
{
    if (cpu_feature_words.level < 6)
        return;
    bios_regs r;
    bios_regs_init(&r);
    r.ax = 0xe980;
    r.edx = IST_SIGNATURE;
    bios_int_call(0x15, &r, &r);
    boot_params.ist_info.signature = r.eax;
    boot_params.ist_info.command = r.ebx;
    boot_params.ist_info.event = r.ecx;
    boot_params.ist_info.perf_level = r.edx;
}
