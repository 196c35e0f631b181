// The three adapters: the VGA probe and its text modes with their BIOS
// calls and CRTC programming, the VESA probe and mode set on two kinds of
// VBE card (frame buffer, DAC width, protected-mode interface), and the
// BIOS card's probe through the attribute, graphics and CRTC registers.
#include "video_fixture.h"

namespace {

// Renders a card's mode list as one string, so that a test compares numbers, sizes, depths and
// order in a single check. listed() takes its length from the card table, so a test that calls a
// probe function directly stores the returned count there first.
class VideoAdapters : public VideoTest {
protected:
    std::vector<video_mode_entry> listed(int card)
    {
        const video_card_entry &c = video_card_table[card];
        return std::vector<video_mode_entry>(c.modes, c.modes + c.mode_count);
    }
    static std::string str(const std::vector<video_mode_entry> &v)
    {
        std::string s;
        char buf[40];
        for (auto &e : v) {
            // Mode 0xf00 with 80x25 and depth 0 becomes "f00:80x25x0 ", and the expected strings
            // end in the same blank.
            snprintf(buf, sizeof(buf), "%03x:%dx%dx%d ", e.mode, e.x, e.y, e.depth);
            s += buf;
        }
        return s;
    }
};

TEST_F(VideoAdapters, VgaProbeTellsTheAdapterKind)
{
    struct {
        int kind;
        const char *name;
        int modes;
        u8 isVGA;
        u16 ega_bx;
        const char *list;
    } cases[] = {
        {0, "CGA/MDA/HGC", 1, 0, 0x0010, "f00:80x25x0 "},
        {1, "EGA", 2, 0, 0x0003, "f00:80x25x0 f01:80x43x0 "},
        {2, "VGA", 7, SCREEN_TYPE_VGA, 0x0003,
         "f00:80x25x0 f01:80x50x0 f02:80x43x0 f03:80x28x0 f05:80x30x0 f06:80x34x0 f07:80x60x0 "},
    };
    for (const auto &c : cases) {
        SetUp();
        video().kind = c.kind;
        int n = vga_adapter_probe();
        EXPECT_EQ(n, c.modes) << c.name;
        EXPECT_STREQ(video_card_table[VIDEO_CARD_VGA].name, c.name);
        EXPECT_EQ(video_adapter_kind, (u32)c.kind) << c.name;
        EXPECT_EQ(si().orig_video_isVGA, c.isVGA) << c.name;
        EXPECT_EQ(si().orig_video_ega_bx, c.ega_bx) << c.name;
        video_card_table[VIDEO_CARD_VGA].mode_count = n;
        EXPECT_EQ(str(listed(VIDEO_CARD_VGA)), c.list) << c.name;
    }
}

TEST_F(VideoAdapters, VgaTextModesMakeTheirBiosCalls)
{
    const std::vector<std::string> font8 = {"1112/00", "1200/20", "1201/34", "0100:0607"};
    const std::vector<std::string> font14 = {"1111/00", "1201/34", "0100:0B0C"};
    auto join = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Rows follow from scan lines and font height: 400 / 8 = 50 for 0f01, 350 / 8 = 43 for 0f02,
    // 400 / 14 = 28 for 0f03. Only 0f02 sets mode 3 twice, because the 350 lines chosen by 1201/30
    // take effect at the next mode set.
    struct {
        u16 mode;
        std::vector<std::string> calls;
    } cases[] = {
        {0x0f00, {"0003"}},
        {0x0f01, join({"0003"}, font8)},
        {0x0f02, join({"0003", "1201/30", "0003"}, font8)},
        {0x0f03, join({"0003"}, font14)},
        {0x0f05, {"0003"}},
        {0x0f06, join({"0003"}, font14)},
        {0x0f07, join({"0003"}, font8)},
    };
    for (const auto &c : cases) {
        SetUp();
        // The entry says 80x25 whatever the mode number, so the overrides checked below are shown
        // to come from the entry and not from the mode.
        video_mode_entry e = {c.mode, 80, 25, 0};
        EXPECT_EQ(vga_adapter_set_mode(&e), 0);
        EXPECT_EQ(video_calls(), c.calls) << std::hex << c.mode;
        EXPECT_EQ(video_restore_wanted, 1u);
        EXPECT_EQ(video_cols_override, 80u);
        EXPECT_EQ(video_lines_override, 25u);
    }
}

TEST_F(VideoAdapters, FourHundredEightyLineModesProgramTheCrtc)
{
    // Register index and value, in writing order. Index 11h comes first because its bit 7
    // write-protects registers 0 to 7 and 0x0c clears it; with the lock on, a VGA would ignore the
    // new vertical total in 06h.
    const std::vector<std::pair<u8, u8>> lines480 = {
        {0x11, 0x0c}, {0x06, 0x0b}, {0x07, 0x3e}, {0x10, 0xea}, {0x12, 0xdf}, {0x15, 0xe7}, {0x16, 0x04},
    };
    struct {
        u16 mode;
        u8 end_low;
        int rows;
    } cases[] = {
        {0x0f05, 0xdf, 25},  // 480 lines of 16: the BDA keeps the BIOS's 25 rows
        {0x0f06, 0xdb, 34},  // 476 = 34 x 14
        {0x0f07, 0xdf, 60},
    };
    for (const auto &c : cases) {
        SetUp();
        video_mode_entry e = {c.mode, 80, 30, 0};
        vga_adapter_set_mode(&e);
        auto want = lines480;
        want.push_back({0x07, 0x3e});
        want.push_back({0x12, c.end_low});
        EXPECT_EQ(video().crtc_writes, want) << std::hex << c.mode;
        EXPECT_EQ(video().misc, 0xe7) << std::hex << c.mode;  // (0x67 & 0x0d) | 0xe2
        EXPECT_EQ(cpu().low_memory[0x484] + 1, c.rows) << std::hex << c.mode;
    }
}

TEST_F(VideoAdapters, MonochromeAdapterUsesItsCrtcPort)
{
    bios_regs r;
    // Mode 7 is the monochrome text mode, where the CRTC answers at 0x3b4 instead of the colour
    // port 0x3d4.
    video_bios_call(&r, 0x0007, 0, 0);
    EXPECT_EQ(vga_pick_crtc_port(), 0x3b4);
    video_mode_entry e = {0x0f05, 80, 30, 0};
    vga_adapter_set_mode(&e);
    EXPECT_EQ(video().mode, 7);
    EXPECT_EQ(fake_video_vertical_end(), 479);
}

TEST_F(VideoAdapters, VesaProbeListsTextAndSinglePlaneColourModes)
{
    video().vbe = fake_vbe_switchable_dac_card();
    // An odd heap start makes the probe align its list: it begins at SETUP_END + 2, and six
    // entries of 8 bytes move heap_next on by 48.
    heap_next = SETUP_END + 1;
    int n = vesa_adapter_probe();
    video_card_table[VIDEO_CARD_VESA].mode_count = n;
    // Planar 0x102, 0x106 with four planes, 0x105 without a frame buffer, 0x200 and 0x210
    // above 0x1ff (which function 01h describes as usable) and 0x120 that function 01h
    // refuses are left out.
    EXPECT_EQ(str(listed(VIDEO_CARD_VESA)),
              "301:640x480x8 311:640x480x16 312:640x480x24 318:1024x768x24 344:1024x768x32 "
              "30c:132x43x0 ");
    EXPECT_EQ((u8 *)video_card_table[VIDEO_CARD_VESA].modes - setup_segment_start, SETUP_END + 2);
    EXPECT_EQ(heap_next, SETUP_END + 2 + 6 * 8);
}

TEST_F(VideoAdapters, VesaProbeFindsNothingWithoutAUsableBios)
{
    struct {
        const char *what;
        bool present;
        const char *signature;
        u16 version;
        // Bytes between SETUP_END and heap_end; 0 stands for no heap at all. With 23 bytes, two
        // 8-byte entries fit and the 7 left over hold no third, so the probe returns a short list
        // rather than failing.
        u32 heap_room;
        int count;
    } cases[] = {
        {"no VBE", false, "VESA", 0x0300, 0x1000, 0},
        {"wrong signature", true, "VBE2", 0x0300, 0x1000, 0},
        {"VBE 1.1", true, "VESA", 0x0101, 0x1000, 0},
        {"VBE 1.2", true, "VESA", 0x0102, 0x1000, 6},
        {"room for two entries", true, "VESA", 0x0300, 23, 2},
        {"no heap", true, "VESA", 0x0300, 0, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        video().vbe = fake_vbe_switchable_dac_card();
        video().vbe.present = c.present;
        memcpy(video().vbe.signature, c.signature, 4);
        video().vbe.version = c.version;
        heap_end = c.heap_room ? SETUP_END + c.heap_room : 0;
        EXPECT_EQ(vesa_adapter_probe(), c.count) << c.what;
    }
}

struct LfbCase {
    const char *what;
    bool fixed_dac;
    u16 mode;
    u16 set_bx;  // function 02h's BX
    u16 width, height, depth, line;
    u32 base, size;
    // Size and position pairs for red, green, blue and the reserved bits, in the order of the
    // screen_info bytes from red_size on, which are compared as one block. In 8 bpp modes the
    // positions are 0 and each size is the DAC width, 8 or 6.
    u8 masks[8];
    u16 pm_seg, pm_off;
    // Expected number of calls with AX 4F08h: one for the 8 bpp mode on the switchable card, none
    // for direct colour or a fixed DAC.
    int dac_switches;
};

TEST_F(VideoAdapters, VesaGraphicsModeRecordsTheFrameBuffer)
{
    const LfbCase cases[] = {
        {"24 bpp, switchable card", false, 0x318, 0x4118, 1024, 768, 24, 3072, 0xfd000000, 256,
         {8, 16, 8, 8, 8, 0, 0, 0}, 0xc000, 0x4400, 0},
        {"32 bpp", false, 0x344, 0x4144, 1024, 768, 32, 4096, 0xfd000000, 256,
         {8, 16, 8, 8, 8, 0, 8, 24}, 0xc000, 0x4400, 0},
        {"24 bpp, fixed DAC card", true, 0x318, 0x4118, 1024, 768, 24, 3072, 0xfc000000, 64,
         {8, 16, 8, 8, 8, 0, 0, 0}, 0, 0, 0},
        {"8 bpp with a DAC switched to 8 bits", false, 0x301, 0x4101, 640, 480, 8, 640, 0xfd000000, 256,
         {8, 0, 8, 0, 8, 0, 8, 0}, 0xc000, 0x4400, 1},
        {"8 bpp on a fixed 6-bit DAC", true, 0x301, 0x4101, 640, 480, 8, 640, 0xfc000000, 64,
         {6, 0, 6, 0, 6, 0, 6, 0}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        video().vbe = c.fixed_dac ? fake_vbe_fixed_dac_card() : fake_vbe_switchable_dac_card();
        vesa_adapter_probe();
        // Width and height are 0 in the entry, so the sizes checked below must come from the
        // card's mode record.
        video_mode_entry e = {c.mode, 0, 0, 0};
        ASSERT_EQ(vesa_adapter_set_mode(&e), 0) << c.what;
        const screen_info &s = si();
        // 0x318 loses the 0x200 offset and gains bit 14, the request for a linear frame buffer:
        // 0x118 | 0x4000 = 0x4118.
        EXPECT_EQ(video().vbe_mode, c.set_bx) << c.what;
        EXPECT_EQ(video_graphics_active, 1u) << c.what;
        EXPECT_EQ(s.orig_video_isVGA, SCREEN_TYPE_VESA_LFB) << c.what;
        EXPECT_EQ(s.vesa_attributes, 0x9b) << c.what;
        EXPECT_EQ(s.lfb_width, c.width) << c.what;
        EXPECT_EQ(s.lfb_height, c.height) << c.what;
        EXPECT_EQ(s.lfb_depth, c.depth) << c.what;
        EXPECT_EQ(s.lfb_linelength, c.line) << c.what;
        EXPECT_EQ(s.lfb_base, c.base) << c.what;
        EXPECT_EQ(s.lfb_size, c.size) << c.what;
        EXPECT_EQ(s.pages, 3) << c.what;
        EXPECT_EQ(0, memcmp(&s.red_size, c.masks, 8)) << c.what;
        EXPECT_EQ(s.vesapm_seg, c.pm_seg) << c.what;
        EXPECT_EQ(s.vesapm_off, c.pm_off) << c.what;
        int switches = 0;
        for (auto &call : bios().calls)
            switches += call.first == 0x10 && call.second.ax == 0x4f08;
        EXPECT_EQ(switches, c.dac_switches) << c.what;
    }
}

TEST_F(VideoAdapters, EightBitModeKeepsSixBitsWhenTheDacRefusesToSwitch)
{
    video().vbe = fake_vbe_switchable_dac_card();
    video().vbe.dac_switch_works = false;
    vesa_adapter_probe();
    video_mode_entry e = {0x301, 0, 0, 0};
    ASSERT_EQ(vesa_adapter_set_mode(&e), 0);
    const u8 six[8] = {6, 0, 6, 0, 6, 0, 6, 0};
    EXPECT_EQ(0, memcmp(&si().red_size, six, 8));
}

TEST_F(VideoAdapters, VesaTextModeAndRefusals)
{
    video().vbe = fake_vbe_switchable_dac_card();
    vesa_adapter_probe();
    video_mode_entry text = {0x30c, 132, 43, 0};
    ASSERT_EQ(vesa_adapter_set_mode(&text), 0);
    // Text modes go out without the linear frame buffer bit: 0x30c - 0x200 = 0x10c.
    EXPECT_EQ(video().vbe_mode, 0x010c);
    EXPECT_EQ(video_graphics_active, 0u);
    EXPECT_EQ(video_cols_override, 132u);
    EXPECT_EQ(video_lines_override, 43u);
    EXPECT_EQ(video_restore_wanted, 1u);
    EXPECT_EQ(si().orig_video_isVGA, 0);

    struct {
        const char *what;
        u16 mode;
    } refused[] = {
        {"graphics without a linear frame buffer", 0x305},
        {"a number function 01h does not know", 0x3ff},
    };
    for (const auto &c : refused) {
        SetUp();
        video().vbe = fake_vbe_switchable_dac_card();
        video_mode_entry e = {c.mode, 0, 0, 0};
        EXPECT_EQ(vesa_adapter_set_mode(&e), -1) << c.what;
        EXPECT_EQ(video().vbe_mode, -1) << c.what;
    }
}

TEST_F(VideoAdapters, VesaModeOutsideTheListReachesTheCardThroughItsRange)
{
    video().vbe = fake_vbe_switchable_dac_card();
    video().vbe.list = {0x101};  // 0x118 answers function 01h but is not listed
    heap_end = 0xfe00;
    // No list contains 0x318, so the request is routed by its number, which lies in the VESA
    // card's range, and reaches the card as 0x118 plus the linear bit.
    run_setup(0x0318);
    EXPECT_EQ(video().vbe_mode, 0x4118);
    EXPECT_EQ(si().lfb_width, 1024);
    EXPECT_EQ(boot_params.hdr.vid_mode, 0x0318);
}

TEST_F(VideoAdapters, BiosProbeKeepsOnlyTextModesItCanUse)
{
    // A BIOS mode is listed as 0x100 plus its number, so 0x54 becomes 154. The modes 0x60 to 0x63
    // each break one condition and must be missing: graphics according to one controller or the
    // other, a cursor_low of 0x10, and a switch that ends elsewhere.
    fake_video &v = video();
    v.bios_modes[0x54] = fake_bios_mode{132, 43};
    v.bios_modes[0x55] = fake_bios_mode{132, 25};
    fake_bios_mode attr_graphics{80, 25};
    attr_graphics.attr_graphics = true;  // only the attribute controller tells
    v.bios_modes[0x60] = attr_graphics;
    fake_bios_mode gc_graphics{80, 25};
    gc_graphics.gc_graphics = true;
    v.bios_modes[0x61] = gc_graphics;
    fake_bios_mode cursor{80, 30};
    cursor.cursor_low = 0x10;
    v.bios_modes[0x62] = cursor;
    fake_bios_mode third{80, 25};
    third.ends_in = 0x55;  // the BIOS ends in another mode
    v.bios_modes[0x63] = third;
    v.bios_modes[0x14] = fake_bios_mode{100, 37};
    v.bios_modes[0x7f] = fake_bios_mode{90, 30};  // the last candidate

    // The order matters: the first pass leaves the BIOS card alone, then the current mode is
    // recorded, and only then does the second pass try out modes, after which the screen must be
    // back in mode 3.
    video_probe_adapters(0);
    video_record_mode_info();
    video_probe_adapters(1);
    // 0x114 is not skipped as known: nothing lists it.
    EXPECT_EQ(str(listed(VIDEO_CARD_BIOS)), "114:100x37x0 154:132x43x0 155:132x25x0 17f:90x30x0 ");
    EXPECT_EQ(v.mode, 3);
    // The attribute controller was read through its data port with the
    // palette left on, and its flip-flop left at the index.
    EXPECT_EQ(v.attr_index, 0x30);
    EXPECT_FALSE(v.attr_flip_data);
}

TEST_F(VideoAdapters, BiosProbeNeedsAnEgaOrVgaAndRoomOnTheHeap)
{
    video().kind = 0;
    video_probe_adapters(0);
    EXPECT_EQ(bios_adapter_probe(), 0);
    EXPECT_EQ(fake_bios_count(0x10, 0x00), 0);

    SetUp();
    video().bios_modes[0x54] = fake_bios_mode{132, 43};
    video().bios_modes[0x55] = fake_bios_mode{132, 25};
    video_probe_adapters(0);
    // Room for one 8-byte entry and 7 spare bytes, so the second of the two usable modes is not
    // stored.
    heap_end = heap_next + 8 + 7;
    EXPECT_EQ(bios_adapter_probe(), 1);
}

TEST_F(VideoAdapters, BiosModeSwitchFailureGoesBackFromAThirdMode)
{
    fake_bios_mode third{80, 25};
    // The switch lands in neither the requested 0x23 nor the original 3, so the function has to go
    // back by itself before it reports -1.
    third.ends_in = 7;
    video().bios_modes[0x23] = third;
    video_record_mode_info();  // orig_video_mode 3
    EXPECT_EQ(bios_video_mode_switch(0x23), -1);
    EXPECT_EQ(video().mode, 3);
    EXPECT_EQ(bios_video_mode_switch(0x24), -1);  // not a mode: stays in 3
    EXPECT_EQ(video().mode, 3);
    EXPECT_EQ(bios_video_mode_switch(0x07), 0);
    EXPECT_EQ(video().mode, 7);
    EXPECT_EQ(video_restore_wanted, 1u);
}

}  // namespace
