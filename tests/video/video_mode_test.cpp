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

// The cards' extra ranges: the BIOS card's 0x100-0x17f and the VESA card's
// 0x200-0x3ff. A number outside both reaches no card, so no mode is set
// even where the adapter would take it (the VBE card describes 0x200, what
// 0x400 would ask of it).
TEST_F(VideoMode, ExtraRangesEndWhereTheCardsNumbersEnd)
{
    struct {
        const char *what;
        u16 mode;
        bool reaches_a_card;
    } cases[] = {
        {"0x0ff below the BIOS range", 0x00ff, false},
        {"0x100 first BIOS number", 0x0100, true},
        {"0x17f last BIOS number", 0x017f, true},
        {"0x180 past the BIOS range", 0x0180, false},
        {"0x1ff between the ranges", 0x01ff, false},
        {"0x200 first VESA number", 0x0200, true},
        {"0x3ff last VESA number", 0x03ff, true},
        {"0x400 past the VESA range", 0x0400, false},
    };
    for (const auto &c : cases) {
        SetUp();
        video().vbe = fake_vbe_switchable_dac_card();
        int r = video_apply_mode(c.mode);
        int card_calls = fake_bios_count(0x10, 0x00) + fake_bios_count(0x10, 0x4f);
        if (c.reaches_a_card) {
            EXPECT_GT(card_calls, 0) << c.what;
        } else {
            EXPECT_NE(r, 0) << c.what;
            EXPECT_EQ(card_calls, 0) << c.what;
            EXPECT_EQ(video().vbe_mode, -1) << c.what;
        }
    }
}

// A mode of the BIOS card brings no line count of its own: the
// recalculation takes the rows from the BIOS data area as the switch left
// it (30 rows of 16 scan lines: end 479).
TEST_F(VideoMode, RecalculationOfABiosCardModeTakesTheRowsOfTheBiosDataArea)
{
    fake_bios_mode thirty_rows;
    thirty_rows.rows = 30;
    video().bios_modes[0x23] = thirty_rows;
    run_setup(0x8123);
    EXPECT_EQ(boot_params.hdr.vid_mode, 0x8123);
    EXPECT_EQ(video_lines_override, 0u);
    EXPECT_EQ(si().orig_video_lines, 30);
    EXPECT_EQ(fake_video_vertical_end(), 479);
    EXPECT_EQ(video().crtc[0x12], 0xdf);
    EXPECT_EQ(video().crtc[0x07] & 0x42, 0x02);
}

// The no-cursor flag: start line bit 5 set, or start line above end line
// (bits 0-4 of each). A one-line cursor (start = end) is a cursor.
TEST_F(VideoMode, NoCursorFlagFollowsTheCursorShape)
{
    struct {
        const char *what;
        u16 shape;
        u16 flag;
    } cases[] = {
        {"lines 6-7", 0x0607, 0},
        {"one line, 7-7", 0x0707, 0},
        {"start below the end, 7-6", 0x0706, SCREEN_FLAG_NO_CURSOR},
        {"bit 5 of the start", 0x2607, SCREEN_FLAG_NO_CURSOR},
        {"bits 6 and 7 of the start left out", 0xc607, 0},
        {"bits 5-7 of the end left out", 0x06e7, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        video().cursor_shape = c.shape;
        video_save_cursor_state();
        EXPECT_EQ(si().flags & SCREEN_FLAG_NO_CURSOR, c.flag) << c.what;
    }
    // The flag is only ever set.
    SetUp();
    boot_params.screen_info.flags = SCREEN_FLAG_NO_CURSOR;
    video_save_cursor_state();
    EXPECT_EQ(si().flags & SCREEN_FLAG_NO_CURSOR, SCREEN_FLAG_NO_CURSOR);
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

// A saved cursor exactly on the new screen's row or column count lies
// outside it: the last row and column; one less stays where it was.
TEST_F(VideoMode, CursorOnTheNewRowAndColumnCountsIsClamped)
{
    struct {
        const char *what;
        u8 row, col;
        int want_row, want_col;
    } cases[] = {
        {"row 25, column 80", 25, 80, 24, 79},
        {"row 24, column 79", 24, 79, 24, 79},
        {"row 25, column 0", 25, 0, 24, 0},
        {"row 0, column 80", 0, 80, 0, 79},
    };
    for (const auto &c : cases) {
        SetUp();
        bda(132, 43, 8);
        video().cursor_row = c.row;
        video().cursor_col = c.col;
        run_setup(0x0f00);  // 132x43 to 80x25
        EXPECT_EQ(video().cursor_row, c.want_row) << c.what;
        EXPECT_EQ(video().cursor_col, c.want_col) << c.what;
        EXPECT_EQ(si().orig_y, c.want_row) << c.what;
        EXPECT_EQ(si().orig_x, c.want_col) << c.what;
    }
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
