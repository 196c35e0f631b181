// The setup program's main sequence: its own boot_params from the loaded
// header, the early console, the heap, the processor check, the BIOS
// probes, the video mode, and the switch to protected mode.
#include "setup/realmode_main.h"

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/cmdline_search.h"
#include "decompressor/runtime/early_serial.h"
#include "decompressor/runtime/port_io.h"
#include "setup/a20_pm.h"
#include "setup/bios_call.h"
#include "setup/bios_probes.h"
#include "setup/cpu_check.h"
#include "setup/realmode_memory.h"
#include "setup/realmode_ops.h"
#include "setup/setup_globals.h"
#include "setup/tty.h"
#include "setup/video/video.h"

struct boot_params boot_params;
u32 heap_end;
u32 heap_next;

namespace {
u16 segment_word(u32 offset)
{
    const u8 *p = setup_segment_start + offset;
    return (u16)(p[0] | (p[1] << 8));
}

constexpr u32 HDR_LOADFLAGS = SETUP_HEADER_OFFSET + BOOT_OFFSET_OF(setup_header, loadflags);
constexpr u32 HDR_HEAP_END_PTR = SETUP_HEADER_OFFSET + BOOT_OFFSET_OF(setup_header, heap_end_ptr);
}  // namespace

// In the first setup sector with the entry code: it runs before anything
// else is known to be loaded, on the loader's stack.
__attribute__((section(".entrytext"))) u32 realmode_stack_top(u32 loader_ss, u32 loader_sp)
{
    u32 top;
    if ((u16)loader_ss == rm_read_ds()) {
        top = (u16)loader_sp;
    } else {
        u32 base = SETUP_END;
        if (setup_segment_start[HDR_LOADFLAGS] & LOADFLAG_HEAP_VALID)
            base = (u32)setup_segment_start[HDR_HEAP_END_PTR] |
                   ((u32)setup_segment_start[HDR_HEAP_END_PTR + 1] << 8);
        top = base + BOOT_STACK_SIZE;
        if (top > 0xffff)
            top = 0;
    }
    top &= ~3u;
    if (top == 0)
        top = 0xfffc;
    return top;
}

void copy_boot_header(void)
{
    realmode_memcpy(&boot_params.hdr, setup_segment_start + SETUP_HEADER_OFFSET,
                    sizeof(boot_params.hdr));
    if (boot_params.hdr.cmd_line_ptr == 0 &&
        segment_word(OLD_CMDLINE_MAGIC_OFFSET) == OLD_CMDLINE_MAGIC) {
        u32 k = segment_word(OLD_CMDLINE_OFFSET_OFFSET);
        u32 seg = k < boot_params.hdr.setup_move_size ? setup_segment() : OLD_CMDLINE_FALLBACK_SEGMENT;
        boot_params.hdr.cmd_line_ptr = seg * 16 + k;
    }
}

void heap_setup(u32 stack_pointer)
{
    if (boot_params.hdr.loadflags & LOADFLAG_HEAP_VALID) {
        u32 end = (u32)boot_params.hdr.heap_end_ptr + HEAP_END_PTR_BIAS;
        u32 limit = stack_pointer - BOOT_STACK_SIZE;
        heap_end = end < limit ? end : limit;
    } else {
        tty_puts("WARNING: Ancient bootloader, some functionality may be limited!\n");
    }
}

void realmode_main(void)
{
    port_io_use_defaults();
    copy_boot_header();
    active_boot_params = &boot_params;
    early_console_setup();
    if (cmdline_find_option_bool("debug"))
        tty_puts("early console in setup code\n");
    heap_setup(rm_read_sp());

    if (cpu_requirements_check()) {
        tty_puts("Unable to boot - please use a kernel appropriate for your CPU.\n");
        realmode_halt();
    }

    // The processor mode the kernel will use: long mode.
    bios_regs r;
    bios_regs_init(&r);
    r.ax = 0xec00;
    r.bx = 2;
    bios_int_call(0x15, &r, nullptr);

    bios_memory_detect();
    kernel_memory_check();
    keyboard_setup();
    ist_query();
    edd_drive_probe();
    video_mode_setup();
    protected_mode_enter();
}
