// The VESA card: text and linear-frame-buffer graphics modes reported by
// the VESA BIOS Extension (1.2 or later), listed on the heap by the probe
// and set with the frame buffer recorded in screen_info.
#include "setup/video/video.h"

#include "setup/bios_call.h"
#include "setup/realmode_memory.h"
#include "setup/realmode_ops.h"
#include "setup/setup_globals.h"

namespace {
constexpr u16 VBE_OK = 0x004f;
constexpr u16 VBE_MIN_VERSION_ABOVE = 0x0101;
constexpr u16 VBE_LIST_END = 0xffff;
constexpr u16 VBE_MODE_LIMIT = 0x1ff;
constexpr u16 VBE_USE_LFB = 0x4000;
constexpr u32 VBE_CAP_DAC_SWITCHABLE = 0x01;
constexpr u16 ATTR_TEXT_MASK = 0x15;  // supported, BIOS output, graphics
constexpr u16 ATTR_TEXT = 0x05;
constexpr u16 ATTR_GRAPHICS = 0x99;   // supported, colour, graphics, linear frame buffer
constexpr u8 MODEL_PACKED_PIXEL = 4;
constexpr u8 MODEL_DIRECT_COLOUR = 6;
constexpr u32 VBE_SIGNATURE = 0x41534556;  // "VESA"

// Function 00h's controller record.
struct BOOT_PACKED vbe_controller_info {
    u32 signature;
    u16 version;
    u32 oem_string;
    u32 capabilities;
    u16 mode_list_off;
    u16 mode_list_seg;
    u16 total_memory;  // 64 KiB units
    u8 rest[512 - 0x14];
};
static_assert(sizeof(vbe_controller_info) == 512, "vbe_controller_info size");
static_assert(BOOT_OFFSET_OF(vbe_controller_info, capabilities) == 0x0a, "capabilities offset");
static_assert(BOOT_OFFSET_OF(vbe_controller_info, mode_list_off) == 0x0e, "mode list offset");
static_assert(BOOT_OFFSET_OF(vbe_controller_info, total_memory) == 0x12, "total memory offset");

// Function 01h's mode record.
struct BOOT_PACKED vbe_mode_info {
    u16 attributes;
    u8 window_fields[14];
    u16 bytes_per_line;
    u16 x_resolution;
    u16 y_resolution;
    u8 char_width;
    u8 char_height;
    u8 planes;
    u8 bits_per_pixel;
    u8 banks;
    u8 memory_model;
    u8 bank_size;
    u8 image_pages;
    u8 reserved0;
    u8 red_size, red_pos, green_size, green_pos;
    u8 blue_size, blue_pos, rsvd_size, rsvd_pos;
    u8 direct_colour_info;
    u32 lfb_address;
    u8 rest[256 - 0x2c];
};
static_assert(sizeof(vbe_mode_info) == 256, "vbe_mode_info size");
static_assert(BOOT_OFFSET_OF(vbe_mode_info, bytes_per_line) == 0x10, "bytes per line offset");
static_assert(BOOT_OFFSET_OF(vbe_mode_info, planes) == 0x18, "planes offset");
static_assert(BOOT_OFFSET_OF(vbe_mode_info, memory_model) == 0x1b, "memory model offset");
static_assert(BOOT_OFFSET_OF(vbe_mode_info, image_pages) == 0x1d, "image pages offset");
static_assert(BOOT_OFFSET_OF(vbe_mode_info, red_size) == 0x1f, "mask sizes offset");
static_assert(BOOT_OFFSET_OF(vbe_mode_info, lfb_address) == 0x28, "frame buffer offset");

vbe_controller_info vbe_controller_buf;
vbe_mode_info vbe_mode_buf;

// Function 01h for mode number vbe into vbe_mode_buf; true when it answered.
bool read_mode_info(u16 vbe)
{
    realmode_memzero(&vbe_mode_buf, sizeof(vbe_mode_buf));
    bios_regs r;
    bios_regs_init(&r);
    r.ax = 0x4f01;
    r.cx = vbe;
    r.di = setup_offset(&vbe_mode_buf);
    bios_int_call(0x10, &r, &r);
    return r.ax == VBE_OK;
}

bool is_text_mode(void) { return (vbe_mode_buf.attributes & ATTR_TEXT_MASK) == ATTR_TEXT; }
bool is_graphics_mode(void) { return (vbe_mode_buf.attributes & ATTR_GRAPHICS) == ATTR_GRAPHICS; }

// The listing entry of the mode in vbe_mode_buf; false when it is neither
// a text mode nor a single-plane packed-pixel or direct-colour mode.
bool mode_entry(u16 vbe, video_mode_entry *e)
{
    const vbe_mode_info &m = vbe_mode_buf;
    e->mode = (u16)(vbe + VID_MODE_VESA_FIRST);
    e->x = m.x_resolution;
    e->y = m.y_resolution;
    e->depth = 0;
    if (is_text_mode())
        return true;
    if (is_graphics_mode() &&
        (m.memory_model == MODEL_PACKED_PIXEL || m.memory_model == MODEL_DIRECT_COLOUR) &&
        m.planes == 1) {
        e->depth = m.bits_per_pixel;
        return true;
    }
    return false;
}

void record_frame_buffer(void)
{
    screen_info &s = boot_params.screen_info;
    const vbe_mode_info &m = vbe_mode_buf;
    s.orig_video_isVGA = SCREEN_TYPE_VESA_LFB;
    s.vesa_attributes = m.attributes;
    s.lfb_linelength = m.bytes_per_line;
    s.lfb_width = m.x_resolution;
    s.lfb_height = m.y_resolution;
    s.lfb_depth = m.bits_per_pixel;
    s.pages = m.image_pages;
    s.lfb_base = m.lfb_address;
    // Size and position of red, green, blue and reserved, in this order in
    // both records.
    realmode_memcpy(&s.red_size, &m.red_size, 8);
    s.lfb_size = vbe_controller_buf.total_memory;
}

// Palette modes: every colour is as wide as the DAC, which is 6 bits unless
// the controller can switch it and agrees to 8.
void record_dac_width(void)
{
    u8 dac = 6;
    if (vbe_controller_buf.capabilities & VBE_CAP_DAC_SWITCHABLE) {
        bios_regs r;
        video_bios_call(&r, 0x4f08, 0x0800, 0);
        if (r.ax == VBE_OK)
            dac = r.bh;
    }
    u8 *sizes = &boot_params.screen_info.red_size;
    for (int i = 0; i < 8; i += 2) {
        sizes[i] = dac;
        sizes[i + 1] = 0;
    }
}

void record_protected_mode_interface(void)
{
    bios_regs r;
    video_bios_call(&r, 0x4f0a, 0, 0);
    if (r.ax == VBE_OK) {
        boot_params.screen_info.vesapm_seg = r.es;
        boot_params.screen_info.vesapm_off = r.di;
    }
}
}  // namespace

int vesa_adapter_probe(void)
{
    video_card_entry &c = video_card_table[VIDEO_CARD_VESA];
    c.modes = (const video_mode_entry *)(setup_segment_start + video_heap_align());
    int count = 0;

    bios_regs r;
    bios_regs_init(&r);
    r.ax = 0x4f00;
    r.di = setup_offset(&vbe_controller_buf);
    bios_int_call(0x10, &r, &r);
    if (r.ax != VBE_OK || vbe_controller_buf.signature != VBE_SIGNATURE ||
        vbe_controller_buf.version <= VBE_MIN_VERSION_ABOVE)
        return 0;

    u16 seg = vbe_controller_buf.mode_list_seg;
    u16 off = vbe_controller_buf.mode_list_off;
    for (;; off = (u16)(off + 2)) {
        if (!heap_free(sizeof(video_mode_entry)))
            break;
        prim_set_fs(seg);
        u16 vbe = (u16)(rm_fs_read8(off) | (rm_fs_read8((u16)(off + 1)) << 8));
        if (vbe == VBE_LIST_END)
            break;
        if (vbe > VBE_MODE_LIMIT || !read_mode_info(vbe))
            continue;
        video_mode_entry e;
        if (!mode_entry(vbe, &e))
            continue;
        realmode_memcpy(setup_segment_start + heap_next, &e, sizeof(e));
        heap_next += sizeof(e);
        count++;
    }
    return count;
}

int vesa_adapter_set_mode(const video_mode_entry *e)
{
    u16 vbe = (u16)(e->mode - VID_MODE_VESA_FIRST);
    if (!read_mode_info(vbe))
        return -1;
    u32 graphics;
    if (is_text_mode())
        graphics = 0;
    else if (is_graphics_mode())
        graphics = 1, vbe |= VBE_USE_LFB;
    else
        return -1;

    bios_regs r;
    video_bios_call(&r, 0x4f02, vbe, 0);
    if (r.ax != VBE_OK)
        return -1;
    video_graphics_active = graphics;

    if (!graphics) {
        video_cols_override = e->x;
        video_lines_override = e->y;
        video_restore_wanted = 1;
        return 0;
    }
    record_frame_buffer();
    if (vbe_mode_buf.bits_per_pixel <= 8)
        record_dac_width();
    record_protected_mode_interface();
    return 0;
}
