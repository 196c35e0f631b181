// Memory size detection through INT 15h: the E820h map, E801h and 88h.
#include "setup/bios_probes.h"

#include "setup/bios_call.h"
#include "setup/realmode_memory.h"
#include "setup/realmode_ops.h"
#include "setup/setup_globals.h"

namespace {
// One record as the BIOS returns it; cleared before every call so that a
// short record does not keep the previous record's tail.
boot_e820_entry e820_buffer;
}  // namespace

void bios_e820_detect(void)
{
    bios_regs in, out;
    bios_regs_init(&in);
    in.eax = 0xe820;
    in.ecx = E820_RECORD_SIZE;
    in.edx = SMAP_SIGNATURE;
    in.di = setup_offset(&e820_buffer);
    in.ebx = 0;

    int count = 0;
    do {
        realmode_memzero(&e820_buffer, sizeof(e820_buffer));
        bios_int_call(0x15, &in, &out);
        in.ebx = out.ebx;
        if (out.eflags & X86_EFLAGS_CF)
            break;
        if (out.eax != SMAP_SIGNATURE) {
            count = 0;
            break;
        }
        boot_params.e820_table[count++] = e820_buffer;
    } while (out.ebx != 0 && count < BOOT_E820_SLOTS);
    boot_params.e820_entries = (u8)count;
}

void bios_e801_detect(void)
{
    bios_regs r;
    bios_call_ax(0x15, 0xe801, &r);
    if (r.eflags & X86_EFLAGS_CF)
        return;
    if (r.cx || r.dx) {
        r.ax = r.cx;
        r.bx = r.dx;
    }
    if (r.ax > 15 * 1024)
        return;
    if (r.ax == 15 * 1024)
        boot_params.alt_mem_k = ((u32)r.bx << 6) + r.ax;
    else
        boot_params.alt_mem_k = r.ax;
}

void bios_88_detect(void)
{
    bios_regs r;
    bios_call_ax(0x15, 0x8800, &r);
    boot_params.screen_info.ext_mem_k = r.ax;
}

void bios_memory_detect(void)
{
    bios_e820_detect();
    bios_e801_detect();
    bios_88_detect();
}
