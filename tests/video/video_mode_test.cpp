// Mode selection: every form of the mode request, the recording of the
// text mode in screen_info, the vertical recalculation, and the screen save
// and restore around the switch.
#include "video_fixture.h"

namespace {

class VideoMode : public VideoTest {};

struct RequestCase {
    const char *what;
    u16 vid_mode;
    u16 stored;      // hdr.vid_mode afterwards
    u8 cols, lines;  // screen_info afterwards
    int scan_end;    // vertical display end the CRTC holds (-1: not looked at)
};

TEST_F(VideoMode, EveryFormOfTheRequestSetsTheModeItNames)
{
    const RequestCase cases[] = {
        {"normal", 0xffff, 0x0f00, 80, 25, 399},
        {"extended", 0xfffe, 0x0f01, 80, 50, 399},
        {"80x25", 0x0f00, 0x0f00, 80, 25, 399},
        {"8x8 font", 0x0f01, 0x0f01, 80, 50, 399},
        {"350 lines, 8x8 font", 0x0f02, 0x0f02, 80, 43, 349},
        {"8x14 font", 0x0f03, 0x0f03, 80, 28, 399},
        {"480 lines", 0x0f05, 0x0f05, 80, 30, 479},
        {"480 lines, 8x14 font, end 476", 0x0f06, 0x0f06, 80, 34, 475},
        {"480 lines, 8x8 font", 0x0f07, 0x0f07, 80, 60, 479},
        {"menu position 0", 0x0000, 0x0f00, 80, 25, -1},
        {"menu position 5: the sixth listed mode", 0x0005, 0x0f06, 80, 34, 475},
        {"resolution code 80x25", 0x1950, 0x0f00, 80, 25, -1},
        {"resolution code 80x50", 0x3250, 0x0f01, 80, 50, -1},
        {"resolution code 80x43: the first listed match", 0x2b50, 0x0f02, 80, 43, 349},
        {"BIOS mode 3 through the extra range", 0x0103, 0x0103, 80, 25, -1},
    };
    for (const auto &c : cases) {
        SetUp();
        run_setup(c.vid_mode);
        EXPECT_EQ(boot_params.hdr.vid_mode, c.stored) << c.what;
        EXPECT_EQ(si().orig_video_cols, c.cols) << c.what;
        EXPECT_EQ(si().orig_video_lines, c.lines) << c.what;
        EXPECT_EQ(si().orig_video_mode, 3) << c.what;
        EXPECT_EQ(si().orig_video_isVGA, SCREEN_TYPE_VGA) << c.what;
        if (c.scan_end >= 0)
            EXPECT_EQ(fake_video_vertical_end(), c.scan_end) << c.what;
        EXPECT_EQ(screen().find("Undefined"), std::string::npos) << c.what;
    }
}

TEST_F(VideoMode, KeptModeIsRecordedWithoutAModeSet)
{
    struct {
        const char *what;
        int kind;
        u8 isVGA;
        u8 lines;
    } cases[] = {
        {"VGA: rows from the BIOS data area", 2, SCREEN_TYPE_VGA, 50},
        {"EGA: not VGA, rows from the BIOS data area", 1, 0, 50},
        {"CGA/MDA: 25 lines", 0, 0, 25},
    };
    for (const auto &c : cases) {
        SetUp();
        video().kind = c.kind;
        video().cursor_row = 12;
        video().cursor_col = 5;
        video().cursor_shape = 0x2000;  // cursor off
        bda(80, 50, 8);
        run_setup(VID_MODE_KEEP);
        EXPECT_EQ(fake_bios_count(0x10, 0x00), 0) << c.what;
        EXPECT_EQ(boot_params.hdr.vid_mode, VID_MODE_KEEP) << c.what;
        EXPECT_EQ(si().orig_video_isVGA, c.isVGA) << c.what;
        EXPECT_EQ(si().orig_video_lines, c.lines) << c.what;
        EXPECT_EQ(si().orig_video_cols, 80) << c.what;
        EXPECT_EQ(si().orig_video_mode, 3) << c.what;
        EXPECT_EQ(si().orig_video_points, 8) << c.what;
        EXPECT_EQ(si().orig_x, 5) << c.what;
        EXPECT_EQ(si().orig_y, 12) << c.what;
        EXPECT_EQ(si().flags & SCREEN_FLAG_NO_CURSOR, 1) << c.what;
    }
}

TEST_F(VideoMode, MonochromeModeUsesItsOwnSegmentAndMode7)
{
    bios_regs r;
    video_bios_call(&r, 0x0007, 0, 0);
    run_setup(0xffff);
    EXPECT_EQ(si().orig_video_mode, 7);
    EXPECT_EQ(video_text_segment, 0xb000);
    EXPECT_EQ(video().mode, 7);
}

TEST_F(VideoMode, UnknownNumberReportsAndAsksAgain)
{
    fake_video_type(" ");
    run_setup(0x0f08);
    EXPECT_EQ(screen(), "Undefined video mode number: f08\n"
                        "Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n");
    EXPECT_EQ(boot_params.hdr.vid_mode, VID_MODE_KEEP);
    EXPECT_EQ(fake_bios_count(0x10, 0x00), 0);
}

// SeaBIOS ignores the 350-line select: 0x0f02 then records 43 lines while
// the screen keeps 400 scan lines (50 lines of 8). The recalculation bit
// makes the display end match the 43 lines.
TEST_F(VideoMode, RecalculationMakesTheDisplayEndMatchTheLines)
{
    struct {
        const char *what;
        bool ignores_350;
        u16 vid_mode;
        int scan_end;
    } cases[] = {
        {"350 lines honoured", false, 0x0f02, 349},
        {"350 lines ignored, no recalculation: 50 lines shown", true, 0x0f02, 399},
        {"350 lines ignored, recalculated: 43 x 8 lines", true, 0x8f02, 343},
        {"recalculated where the BIOS agrees", false, 0x8f02, 343},
    };
    for (const auto &c : cases) {
        SetUp();
        video().ignores_350_lines = c.ignores_350;
        run_setup(c.vid_mode);
        EXPECT_EQ(fake_video_vertical_end(), c.scan_end) << c.what;
        EXPECT_EQ(si().orig_video_lines, 43) << c.what;
        EXPECT_EQ(boot_params.hdr.vid_mode, c.vid_mode) << c.what;
    }
    // The recalculated end for 43 lines of 8: register 0x12 = (43 x 8 - 1) & 0xff, bit 8 of
    // the end in bit 1 of register 7, write protection of 0-7 cleared.
    EXPECT_EQ(video().crtc[0x12], 0x57);
    EXPECT_EQ(video().crtc[0x07] & 0x42, 0x02);
    EXPECT_EQ(video().crtc[0x11] & 0x80, 0);
}

u16 pattern(int row, int col) { return (u16)(0x1e00 | ('A' + (row * 7 + col) % 26)); }

void paint(int cols, int rows)
{
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            fake_video_set_cell(r, c, cols, pattern(r, c));
}

TEST_F(VideoMode, ScreenSurvivesASwitchToMoreLines)
{
    paint(80, 25);
    video().cursor_row = 7;
    video().cursor_col = 11;
    run_setup(0x0f01);  // 80x50
    for (int r = 0; r < 50; r++)
        for (int c = 0; c < 80; c++)
            ASSERT_EQ(fake_video_cell(r, c, 80), r < 25 ? pattern(r, c) : 0x0720) << r << "," << c;
    EXPECT_EQ(video().cursor_row, 7);
    EXPECT_EQ(video().cursor_col, 11);
    EXPECT_EQ(si().orig_y, 7);
    EXPECT_EQ(si().orig_x, 11);
}

TEST_F(VideoMode, WiderScreenIsCutToTheNewWidthAndTheCursorClamped)
{
    bda(132, 43, 8);
    paint(132, 43);
    video().cursor_row = 40;
    video().cursor_col = 100;
    run_setup(0x0f00);  // 80x25
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++)
            ASSERT_EQ(fake_video_cell(r, c, 80), pattern(r, c)) << r << "," << c;
    EXPECT_EQ(video().cursor_row, 24);
    EXPECT_EQ(video().cursor_col, 79);
}

TEST_F(VideoMode, NarrowerScreenIsPaddedOnTheRight)
{
    bda(40, 25, 16);
    paint(40, 25);
    run_setup(0x0f00);
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++)
            ASSERT_EQ(fake_video_cell(r, c, 80), c < 40 ? pattern(r, c) : 0x0720) << r << "," << c;
}

TEST_F(VideoMode, NothingIsSavedWithoutRoomOnTheHeap)
{
    struct {
        const char *what;
        u32 heap_end;
    } cases[] = {
        {"no heap", 0},
        {"one byte short of cells plus 512", SETUP_END + 80 * 25 * 2 + 511},
    };
    for (const auto &c : cases) {
        SetUp();
        heap_end = c.heap_end;
        paint(80, 25);
        run_setup(0x0f01);
        EXPECT_EQ(video_saved_screen.data, 0u) << c.what;
        EXPECT_EQ(fake_video_cell(0, 0, 80), 0x0720) << c.what;  // cleared by the mode set
        EXPECT_EQ(fake_bios_count(0x10, 0x02), 0) << c.what;      // no cursor restore
    }
    SetUp();
    heap_end = SETUP_END + 80 * 25 * 2 + 512;
    paint(80, 25);
    run_setup(0x0f01);
    EXPECT_EQ(video_saved_screen.data, SETUP_END);
    EXPECT_EQ(fake_video_cell(24, 79, 80), pattern(24, 79));
}

TEST_F(VideoMode, GraphicsModeIsNeitherRestoredNorRecordedAsText)
{
    video().vbe = fake_vbe_switchable_dac_card();
    paint(80, 25);
    run_setup(0x0318);
    EXPECT_EQ(video_graphics_active, 1u);
    EXPECT_EQ(fake_bios_count(0x10, 0x02), 0);
    EXPECT_EQ(boot_params.hdr.vid_mode, 0x0318);
    // Only the recording before the switch queried the mode.
    EXPECT_EQ(fake_bios_count(0x10, 0x0f), 1);
    EXPECT_EQ(si().orig_video_isVGA, SCREEN_TYPE_VESA_LFB);
}

TEST_F(VideoMode, EachProbeClassRunsOnce)
{
    video_probe_adapters(0);
    int after_first = (int)bios().calls.size();
    video_probe_adapters(0);
    EXPECT_EQ((int)bios().calls.size(), after_first);
    EXPECT_EQ(video_card_table[VIDEO_CARD_VGA].mode_count, 7);
    EXPECT_EQ(video_card_table[VIDEO_CARD_BIOS].mode_count, 0);  // unsafe class not run
    EXPECT_EQ(fake_bios_count(0x10, 0x00), 0);
}

}  // namespace
