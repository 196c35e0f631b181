// Video set-up of the setup program: the adapter is probed (EGA/VGA), the
// loader's text mode is kept (the request is treated as normal VGA) and
// recorded in screen_info with the cursor.
#include "setup/realmode_main.h"

#include "setup/bios_call.h"
#include "setup/realmode_ops.h"
#include "setup/setup_globals.h"

namespace {
constexpr u16 BDA_COLUMNS = 0x44a;
constexpr u16 BDA_ROWS_MINUS_1 = 0x484;
constexpr u16 BDA_CHAR_HEIGHT = 0x485;
constexpr u8 SCREEN_FLAG_NO_CURSOR = 0x01;

// 0 CGA/MDA/HGC, 1 EGA, 2 VGA.
u32 video_adapter_kind;

// Low byte first, as the BIOS data area is little-endian; offsets count from FS, which the caller
// must have set to 0.
u16 bda_word(u16 off) { return (u16)(rm_fs_read8(off) | (rm_fs_read8((u16)(off + 1)) << 8)); }

void video_adapter_probe(void)
{
    bios_regs r;
    bios_regs_init(&r);
    r.ax = 0x1200;
    r.bl = 0x10;
    bios_int_call(0x10, &r, &r);
    boot_params.screen_info.orig_video_ega_bx = r.bx;
    // An EGA or later BIOS replaces BL with its memory size code (0 to 3), so an unchanged 0x10
    // means the call is unsupported.
    if (r.bl == 0x10) {
        video_adapter_kind = 0;
        return;
    }
    bios_call_ax(0x10, 0x1a00, &r);
    // AL echoes the function number only where the BIOS implements this VGA call.
    if (r.al == 0x1a) {
        video_adapter_kind = 2;
        boot_params.screen_info.orig_video_isVGA = SCREEN_TYPE_VGA;
    } else {
        video_adapter_kind = 1;
    }
}
}  // namespace

void video_save_cursor_state(void)
{
    bios_regs r;
    bios_call_ax(0x10, 0x0300, &r);  // page 0: BH = 0
    boot_params.screen_info.orig_x = r.dl;
    boot_params.screen_info.orig_y = r.dh;
    // Bit 5 of CH hides the cursor, as does a start line past the end line: CH 0x0e with CL 0x0d
    // gives 14 > 13.
    if ((r.ch & 0x20) || (r.ch & 0x1f) > (r.cl & 0x1f))
        boot_params.screen_info.flags |= SCREEN_FLAG_NO_CURSOR;
}

void video_record_mode_info(void)
{
    video_save_cursor_state();

    bios_regs r;
    bios_call_ax(0x10, 0x0f00, &r);
    // Bit 7 is the "do not clear screen" flag, so 0x83 is recorded as mode 3.
    boot_params.screen_info.orig_video_mode = r.al & 0x7f;
    boot_params.screen_info.orig_video_page = r.bh;

    prim_set_fs(0);
    boot_params.screen_info.orig_video_points = bda_word(BDA_CHAR_HEIGHT);
    boot_params.screen_info.orig_video_cols = (u8)bda_word(BDA_COLUMNS);
    u32 lines = 25;
    // CGA/MDA BIOSes do not maintain the rows byte; elsewhere 24 gives 25 lines.
    if (video_adapter_kind != 0)
        lines = rm_fs_read8(BDA_ROWS_MINUS_1) + 1u;
    boot_params.screen_info.orig_video_lines = (u8)lines;
}

void video_mode_setup(void)
{
    heap_next = SETUP_END;
    // Must precede the recording, which picks the line count by adapter kind.
    video_adapter_probe();
    video_record_mode_info();
}
