// Facts of the device steps: the EFI frame buffer record in full (and, when
// the command line holds "tk.paint", the test pattern painted into it for
// a screendump), the PCI option ROM and Apple properties nodes of the
// setup-data chain, and the command words of the PCI-to-PCI bridges read
// through the configuration ports 0xcf8/0xcfc.
#include "arch/primitives.h"
#include "tests/test-kernel/tk_crc32.h"
#include "tests/test-kernel/tk_out.h"
#include "tests/test-kernel/tk_report.h"
#include "tests/test-kernel/tk_screen_pattern.h"

namespace {

constexpr u32 SETUP_PCI_ROM = 3, SETUP_APPLE_PROPS = 5;
// The walk limit ends a setup-data chain that loops back on itself; the bus limit keeps the scan
// to buses 0 to 15.
constexpr int SETUP_WALK_LIMIT = 256, BRIDGE_BUSES = 16;

u64 join(u32 lo, u32 hi) { return (u64)lo | ((u64)hi << 32); }

// Tries the word at each position, so it also matches inside a longer word. The search ends at the
// terminator or after CMDLINE_LIMIT start positions, and a null pointer counts as an empty command
// line.
bool cmdline_has(const boot_params *bp, const char *word)
{
    const char *s = (const char *)(uptr)join(bp->hdr.cmd_line_ptr, bp->ext_cmd_line_ptr);
    if (!s)
        return false;
    for (int i = 0; i < CMDLINE_LIMIT && s[i]; i++) {
        int k = 0;
        while (word[k] && s[i + k] == word[k])
            k++;
        if (!word[k])
            return true;
    }
    return false;
}

void hex_fact(const char *key, const u64 *values, int n)
{
    tk_key(key);
    tk_hex_list(values, n);
    tk_end_line();
}

// The pattern of tk_screen_pattern.h, then a stop for the screendump.
void paint(const screen_info &s)
{
    tk_paint_screen_pattern(s);
    tk_puts("TK painted\n");
    // Hold still for the screendump until a key arrives at the 8042.
    while (!(prim_inb(0x64) & 1))
        prim_pause();
    (void)prim_inb(0x60);
}

void report_frame_buffer(const boot_params *bp)
{
    const screen_info &s = bp->screen_info;
    if (s.orig_video_isVGA != SCREEN_TYPE_EFI_FB)
        return;
    const u64 fb[] = {join(s.lfb_base, s.ext_lfb_base), s.lfb_size, s.lfb_linelength, s.lfb_width, s.lfb_height,
                      s.lfb_depth, s.pages, s.capabilities};
    hex_fact("efifb", fb, 8);
    const u64 ch[] = {s.red_size, s.red_pos, s.green_size, s.green_pos, s.blue_size, s.blue_pos, s.rsvd_size,
                      s.rsvd_pos};
    hex_fact("efifb.channels", ch, 8);
    // Both address halves are tested because a frame buffer above 4 GiB may have a zero low half.
    // Painting waits for a key, so the facts are printed before it.
    if (s.lfb_base | s.ext_lfb_base && cmdline_has(bp, "tk.paint"))
        paint(s);
}

void report_nodes(const boot_params *bp)
{
    u64 node = bp->hdr.setup_data;
    int roms = 0;
    for (int i = 0; node && i < SETUP_WALK_LIMIT; i++) {
        const setup_data *d = (const setup_data *)(uptr)node;
        const u8 *p = (const u8 *)d;
        if (d->type == SETUP_PCI_ROM) {
            // The ROM fields follow the 16-byte node header: IDs at 16 and 18, image length at 24,
            // bus, device and function at 40, 48 and 56, the image at 64. The checksum covers the
            // image alone.
            u64 len = *(const u64 *)(p + 24);
            const u64 rom[] = {*(const u16 *)(p + 16), *(const u16 *)(p + 18), *(const u64 *)(p + 40),
                               *(const u64 *)(p + 48), *(const u64 *)(p + 56), len, d->len,
                               tk_crc32(p + 64, len)};
            tk_puts("TK rom.");
            tk_hex((u64)roms++);
            tk_putc('=');
            tk_hex_list(rom, 8);
            tk_end_line();
        } else if (d->type == SETUP_APPLE_PROPS) {
            const u64 props[] = {d->len, tk_crc32(d->data, d->len)};
            hex_fact("apple_props", props, 2);
        }
        node = d->next;
    }
    const u64 n[] = {(u64)roms};
    hex_fact("roms", n, 1);
}

// Selects the register through the address port, then reads the data port; the order matters. Bit
// 31 enables the access, and the register is rounded down to a dword: bus 1, device 2, function 3,
// register 8 gives 0x80011308.
u32 config_read(u32 bus, u32 dev, u32 fn, u32 reg)
{
    prim_outl(0x80000000u | bus << 16 | dev << 11 | fn << 8 | (reg & 0xfc), 0xcf8);
    return prim_inl(0xcfc);
}

void report_bridges(void)
{
    int count = 0;
    for (u32 bus = 0; bus < BRIDGE_BUSES; bus++)
        for (u32 dev = 0; dev < 32; dev++)
            for (u32 fn = 0; fn < 8; fn++) {
                u32 id = config_read(bus, dev, fn, 0);
                // A vendor ID of 0xffff means that nothing answers. Without function 0 the device
                // is absent and its other functions are skipped; a gap at a higher function is
                // stepped over, since functions need not be contiguous.
                if ((id & 0xffff) == 0xffff) {
                    if (fn == 0)
                        break;
                    continue;
                }
                u32 class_reg = config_read(bus, dev, fn, 8);
                if ((class_reg >> 16) == 0x0604) {
                    const u64 b[] = {bus, dev, fn, config_read(bus, dev, fn, 4) & 0xffff};
                    tk_puts("TK bridge.");
                    tk_hex((u64)count++);
                    tk_putc('=');
                    tk_hex_list(b, 4);
                    tk_end_line();
                }
                // Bit 23 of this dword is the multi-function bit of the header type byte at 0x0e.
                // The test follows the bridge report so that a single-function bridge is still
                // listed.
                if (fn == 0 && !(config_read(bus, dev, 0, 0xc) & 0x800000))
                    break; // single-function device
            }
    const u64 n[] = {(u64)count};
    hex_fact("bridges", n, 1);
}

} // namespace

void tk_report_efi_devices(const boot_params *bp)
{
    report_frame_buffer(bp);
    report_nodes(bp);
    report_bridges();
}
