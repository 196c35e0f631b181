// Video facts of the test kernel's report and the painting of the
// frame-buffer pattern.
#include "tests/test-kernel/tk_report_video.h"

#include "arch/primitives.h"
#include "tests/test-kernel/tk_out.h"
#include "tests/test-kernel/tk_screen_pattern.h"

namespace {

void fact_list(const char *key, const u64 *v, int n)
{
    tk_key(key);
    tk_hex_list(v, n);
    tk_end_line();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A whole word of the command line.
bool cmdline_has(const boot_params *bp, const char *word)
{
    u64 ptr = (u64)bp->hdr.cmd_line_ptr | ((u64)bp->ext_cmd_line_ptr << 32);
    if (!ptr)
        return false;
    const char *s = (const char *)(uptr)ptr;
    // After the first round i stands at the start of a word, and a match must end at a blank, the
    // terminator or the limit: "tk.paint" is found in "a tk.paint b" but not in "tk.paints" or
    // "xtk.paint".
    for (int i = 0; i < CMDLINE_LIMIT && s[i];) {
        int j = 0;
        while (word[j] && i + j < CMDLINE_LIMIT && s[i + j] == word[j])
            j++;
        if (!word[j] && (i + j >= CMDLINE_LIMIT || !s[i + j] || is_space(s[i + j])))
            return true;
        while (i < CMDLINE_LIMIT && s[i] && !is_space(s[i]))
            i++;
        while (i < CMDLINE_LIMIT && is_space(s[i]))
            i++;
    }
    return false;
}

// Whether [addr, addr + size) is mapped by the page tables in use (which
// map their own pages one to one).
bool mapped(u64 addr, u64 size)
{
    const u64 mask = 0x000ffffffffff000ull;
    // CR4 bit 12 tells whether the tables have five levels or four.
    int levels = (prim_read_cr4() >> 12) & 1 ? 5 : 4;
    for (u64 a = addr & ~0xfffull; a < addr + size;) {
        const u64 *table = (const u64 *)(uptr)(prim_read_cr3() & mask);
        u64 step = 0;
        for (int level = levels; level >= 1; level--) {
            // Each level resolves 9 address bits above the 12 of the page offset: level 1 shifts
            // by 12, level 2 by 21, level 3 by 30.
            int shift = 12 + 9 * (level - 1);
            u64 e = table[(a >> shift) & 511];
            if (!(e & 1))
                return false;
            // Bit 7 marks a large page at levels 3 and 2 (1 GiB and 2 MiB). The walk must stop
            // there, since such an entry points at memory and not at a further table.
            if (level == 1 || (level <= 3 && (e & 0x80))) {
                step = 1ull << shift;
                break;
            }
            table = (const u64 *)(uptr)(e & mask);
        }
        // Goes on at the next boundary of the page just found. For 0xb8000 in a 2 MiB page that is
        // 0x200000, which ends a check of 0x8000 bytes after one walk.
        a = (a & ~(step - 1)) + step;
    }
    return true;
}

void report_text_rows(const screen_info &s)
{
    const u8 *screen = (const u8 *)(uptr)(s.orig_video_mode == 7 ? 0xb0000 : 0xb8000);
    int cols = s.orig_video_cols;
    for (int row = 0; row < TK_TEXT_ROWS_REPORTED; row++) {
        tk_puts("TK text.row.");
        tk_hex((u64)row);
        tk_putc('=');
        // A cell is a character byte followed by an attribute byte, hence the factor 2. Trailing
        // blanks are cut, so a blank row prints an empty value.
        int end = cols;
        while (end > 0 && screen[2 * (row * cols + end - 1)] == ' ')
            end--;
        for (int c = 0; c < end; c++) {
            u8 ch = screen[2 * (row * cols + c)];
            tk_putc(ch >= 0x20 && ch < 0x7f ? (char)ch : '.');
        }
        tk_end_line();
    }
}

// Text rows on the screen: scan lines of the vertical display end over the
// character height, both from the CRTC.
void report_rows_shown(const screen_info &s)
{
    u16 crtc = s.orig_video_mode == 7 ? 0x3b4 : 0x3d4;
    // Writing the index selects the register that the next port then returns, so the two accesses
    // must stay in this order.
    auto reg = [crtc](u8 index) {
        prim_outb(index, crtc);
        return prim_inb((u16)(crtc + 1));
    };
    u32 overflow = reg(0x07);
    // The overflow register holds bits 8 and 9 of the display end in its bits 1 and 6. With 0x8f
    // in register 0x12, overflow 0x1f and a height of 16, the end is 0x18f, so 400 lines show 25
    // rows.
    u32 end = reg(0x12) | ((overflow & 0x02) << 7) | ((overflow & 0x40) << 3);
    u32 height = (reg(0x09) & 0x1f) + 1u;
    u64 shown[] = {(end + 1) / height, end + 1, height};
    fact_list("text.shown", shown, 3);
}

}  // namespace

const char *tk_report_video(const boot_params *bp, const tk_machine *m)
{
    const screen_info &s = bp->screen_info;
    tk_key("video");
    tk_hex(bp->hdr.vid_mode);
    tk_end_line();
    const u64 text[] = {s.orig_x, s.orig_y, s.orig_video_mode, s.orig_video_page,
                        s.orig_video_cols, s.orig_video_lines, s.orig_video_points,
                        s.orig_video_isVGA, s.flags, s.orig_video_ega_bx};
    fact_list("screen.text", text, 10);
    if (s.orig_video_isVGA == SCREEN_TYPE_VESA_LFB) {
        const u64 fb[] = {s.lfb_base, s.lfb_width, s.lfb_height, s.lfb_depth, s.lfb_linelength,
                          s.lfb_size, s.pages, s.vesa_attributes};
        fact_list("fb", fb, 8);
        const u64 colours[] = {s.red_size, s.red_pos, s.green_size, s.green_pos,
                               s.blue_size, s.blue_pos, s.rsvd_size, s.rsvd_pos};
        fact_list("fb.colours", colours, 8);
        const u64 pm[] = {s.vesapm_seg, s.vesapm_off};
        fact_list("fb.pm", pm, 2);
        // This function does not paint; it prints the flag from the machine record, so painting
        // has to be done and recorded before the report.
        tk_key("fb.painted");
        tk_putc(m->fb_painted ? '1' : '0');
        tk_end_line();
        return nullptr;
    }
    if (!m->video_readable || s.orig_video_isVGA != SCREEN_TYPE_VGA)
        return nullptr;
    if (s.orig_video_cols == 0 || s.orig_video_lines == 0)
        return "VGA text mode without columns or lines";
    // The 32 KiB text window is checked before the rows are read, because reading an unmapped
    // address would fault.
    if (!mapped(s.orig_video_mode == 7 ? 0xb0000 : 0xb8000, 0x8000))
        return "text screen not mapped";
    report_text_rows(s);
    report_rows_shown(s);
    return nullptr;
}

bool tk_video_paint(const boot_params *bp)
{
    const screen_info &s = bp->screen_info;
    if (!cmdline_has(bp, "tk.paint") || s.orig_video_isVGA != SCREEN_TYPE_VESA_LFB)
        return false;
    u32 bytes = s.lfb_depth / 8;
    if ((s.lfb_depth != 24 && s.lfb_depth != 32) || s.lfb_linelength < s.lfb_width * bytes)
        return false;
    u64 base = (u64)s.lfb_base | ((u64)s.ext_lfb_base << 32);
    if (!mapped(base, (u64)s.lfb_linelength * s.lfb_height))
        return false;
    tk_paint_screen_pattern(s);
    return true;
}

void tk_video_hold(const boot_params *bp)
{
    if (!bp || !cmdline_has(bp, "tk.hold"))
        return;
    // An interrupt can end a halt, so the halt is repeated.
    for (;;)
        prim_hlt();
}
