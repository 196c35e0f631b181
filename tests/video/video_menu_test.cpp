// The interactive menu: the first prompt with its time-out, the listing
// with its columns and position characters, the entry of a number, "scan",
// and the refusal of numbers that name no mode.
#include "video_fixture.h"

namespace {

const char FIRST_PROMPT[] =
    "Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n";
const char ENTRY_PROMPT[] = "Enter a video mode or \"scan\" to scan for additional modes: ";

// Helpers that take the screen text apart, and a card whose modes are made to order. vesa_modes()
// has to follow SetUp(), which resets the fake card.
class VideoMenu : public VideoTest {
protected:
    int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
    std::vector<std::string> lines(const std::string &text)
    {
        std::vector<std::string> out;
        size_t start = 0;
        // Only text ended by a newline counts as a line; an unfinished last one is dropped.
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(text.substr(start, nl - start));
        return out;
    }
    // A VESA card with n listed graphics modes 0x120, 0x121, ...
    void vesa_modes(int n)
    {
        video().vbe = fake_vbe_fixed_dac_card();
        video().vbe.modes.clear();
        video().vbe.list.clear();
        for (int i = 0; i < n; i++) {
            fake_vbe_mode m{};
            m.number = (u16)(0x120 + i);
            m.attributes = 0x9b;
            // Number and width both grow with i, so a listing row can be checked against its
            // entry: i = 11 is 0x12b, 651 wide, and is listed as 32B.
            m.x = (u16)(640 + i);
            m.y = 480;
            m.bpp = 16;
            m.planes = 1;
            m.model = 6;
            video().vbe.modes.push_back(m);
            video().vbe.list.push_back(m.number);
        }
    }
};

TEST_F(VideoMenu, FirstPromptKeepsTheModeOnATimeOutOrABlank)
{
    struct {
        const char *what;
        // A 0 beside the character marks a key already waiting when the prompt starts, like the
        // two ENTERs of the last case, which must not open the menu.
        std::vector<fake_video::key> keys;
        std::string screen;
    } cases[] = {
        {"no key: 30 changes of the seconds", {}, FIRST_PROMPT},
        {"a blank", {{' ', 1}}, FIRST_PROMPT},
        {"other keys ring the bell first", {{'x', 1}, {'7', 1}, {' ', 1}}, std::string(FIRST_PROMPT) + "\a\a"},
        {"keys typed before the prompt are drained", {{'\r', 0}, {'\r', 0}, {' ', 3}}, FIRST_PROMPT},
    };
    for (const auto &c : cases) {
        SetUp();
        video().keys.assign(c.keys.begin(), c.keys.end());
        run_setup(VID_MODE_ASK);
        EXPECT_EQ(screen(), c.screen) << c.what;
        EXPECT_EQ(boot_params.hdr.vid_mode, VID_MODE_KEEP) << c.what;
        // Keeping the mode means that no BIOS mode set is made at all.
        EXPECT_EQ(fake_bios_count(0x10, 0x00), 0) << c.what;
    }
    // The time-out took 30 changes of the RTC seconds (one read before them).
    SetUp();
    run_setup(VID_MODE_ASK);
    EXPECT_EQ(video().rtc_reads, 31);
}

TEST_F(VideoMenu, ListingShowsEveryVisibleModeInOneColumn)
{
    video().vbe = fake_vbe_switchable_dac_card();
    video_probe_adapters(0);
    video_menu_list();
    // Positions count on from one card to the next without a gap, although the numbers skip F04;
    // the depth is printed only where it is not 0.
    EXPECT_EQ(screen(),
              "Mode: Resolution:  Type: \n"
              "0 F00   80x25      VGA   \n"
              "1 F01   80x50      VGA   \n"
              "2 F02   80x43      VGA   \n"
              "3 F03   80x28      VGA   \n"
              "4 F05   80x30      VGA   \n"
              "5 F06   80x34      VGA   \n"
              "6 F07   80x60      VGA   \n"
              "7 301  640x480x8   VESA  \n"
              "8 311  640x480x16  VESA  \n"
              "9 312  640x480x24  VESA  \n"
              "a 318 1024x768x24  VESA  \n"
              "b 344 1024x768x32  VESA  \n"
              "c 30C  132x43      VESA  \n");
}

TEST_F(VideoMenu, TwentyModesTakeThreeColumnsAndPositionsRunOutAfterZ)
{
    // Twenty entries get three columns where nineteen still get one, and they run row by row.
    // Position i is 18; less the seven VGA modes that is VESA index 11, hence 0x320 + 11 = 32B.
    vesa_modes(13);  // 7 + 13 = 20
    video_probe_adapters(0);
    video_menu_list();
    auto l = lines(screen());
    ASSERT_EQ(l.size(), 1u + 7u);  // 20 entries: 6 full rows and one of two
    EXPECT_EQ(l[0], "Mode: Resolution:  Type: Mode: Resolution:  Type: Mode: Resolution:  Type: ");
    EXPECT_EQ(l[1], "0 F00   80x25      VGA   1 F01   80x50      VGA   2 F02   80x43      VGA   ");
    EXPECT_EQ(l[7], "i 32B  651x480x16  VESA  j 32C  652x480x16  VESA  ");

    SetUp();
    vesa_modes(12);  // 19: one column
    video_probe_adapters(0);
    video_menu_list();
    EXPECT_EQ(lines(screen()).size(), 1u + 19u);

    SetUp();
    // Position z is 35, which is VESA index 28: 0x320 + 28 = 33C. The two entries after it show a
    // blank instead of a position.
    vesa_modes(31);  // 38 entries: '0'-'9', 'a'-'z', then blanks
    video_probe_adapters(0);
    video_menu_list();
    std::string s = screen();
    EXPECT_NE(s.find("z 33C  668x480x16  VESA  "), std::string::npos);
    EXPECT_NE(s.find("  33D  669x480x16  VESA  "), std::string::npos);
    EXPECT_NE(s.find("  33E  670x480x16  VESA  "), std::string::npos);
}

// An entry without a resolution is neither listed nor given a position.
TEST_F(VideoMenu, HiddenEntriesTakeNoPosition)
{
    vesa_modes(3);
    // Without a height 0x320 is hidden, so position 7, the first after the VGA modes, passes to
    // 0x321 both in the listing and in video_apply_mode().
    video().vbe.modes[0].y = 0;
    video_probe_adapters(0);
    video_menu_list();
    EXPECT_EQ(screen().find("320"), std::string::npos);
    EXPECT_NE(screen().find("7 321  641x480x16  VESA  \n"), std::string::npos);
    EXPECT_EQ(video_apply_mode(7), 0);
    EXPECT_EQ(video_mode_set, 0x321);
    EXPECT_EQ(video().vbe_mode, 0x4121);
    // The hidden entry is still reached by its number.
    EXPECT_EQ(video_apply_mode(0x320), 0);
    EXPECT_EQ(video().vbe_mode, 0x4120);
}

TEST_F(VideoMenu, EntryTakesUpToFourCharactersAndBackspace)
{
    // Characters are base-16 digits, but letters go on past f up to z = 35, so the positions g to
    // z can be typed: zz is 35 * 16 + 35 = 595. A fifth character, signs and dots are ignored
    // without an echo, a backspace on an empty entry does nothing, and ENTER alone keeps the mode.
    struct {
        const char *keys;
        u32 value;
        const char *echo;
    } cases[] = {
        {"5\r", 0x5, "5\n"},
        {"f00\r", 0xf00, "f00\n"},
        {"F00\r", 0xf00, "F00\n"},
        {"1950\r", 0x1950, "1950\n"},
        {"123456\r", 0x1234, "1234\n"},
        {"12\b3\r", 0x13, "12\b \b3\n"},
        {"\b\b7\r", 0x7, "7\n"},
        {"-+.7\r", 0x7, "7\n"},
        {"\r", VID_MODE_KEEP, "\n"},
        {"g\r", 16, "g\n"},
        {"zz\r", 35 * 16 + 35, "zz\n"},
        {"scan\r", VIDEO_SCAN_ENTRY, "scan\n"},
        {"SCAN\r", VIDEO_SCAN_ENTRY, "SCAN\n"},
    };
    for (const auto &c : cases) {
        SetUp();
        fake_video_type(c.keys);
        EXPECT_EQ(video_menu_entry(), c.value) << c.keys;
        EXPECT_EQ(screen(), c.echo) << c.keys;
    }
}

TEST_F(VideoMenu, ChosenPositionIsSet)
{
    // The first ENTER opens the menu, then 5 picks the sixth listed mode; the header receives its
    // number 0xf06, not the position.
    fake_video_type("\r5\r");
    run_setup(VID_MODE_ASK);
    EXPECT_EQ(boot_params.hdr.vid_mode, 0x0f06);
    EXPECT_EQ(si().orig_video_lines, 34);
    EXPECT_EQ(count(screen(), ENTRY_PROMPT), 1);
}

TEST_F(VideoMenu, ScanProbesTheBiosCardAndListsAgain)
{
    video().bios_modes[0x54] = fake_bios_mode{132, 43};
    fake_video_type("\rscan\r");
    // An empty entry at the second prompt ends the menu with the mode kept.
    video().keys.push_back({'\r', 1});
    run_setup(VID_MODE_ASK);
    std::string s = screen();
    EXPECT_EQ(count(s, "Mode: Resolution:  Type: \n"), 2);
    EXPECT_EQ(count(s, ENTRY_PROMPT), 2);
    // The card shows up only in the second listing, after the scan has probed it.
    EXPECT_EQ(count(s, "BIOS"), 1);
    EXPECT_NE(s.find("7 154  132x43      BIOS  \n"), std::string::npos);
    EXPECT_EQ(boot_params.hdr.vid_mode, VID_MODE_KEEP);
    EXPECT_EQ(video().mode, 3);  // the probe went back to the loader's mode
}

TEST_F(VideoMenu, NumbersThatNameNoModeAreRefusedAndTheMenuShownAgain)
{
    // Digits are worth up to 35 here too: gf00 is 16 * 0x1000 + 0xf00 = 0x10f00, and zzzz is 35 *
    // 0x1111 = 0x25553. The message prints the full value in hex.
    struct {
        const char *what;
        const char *typed;
        const char *message;
    } cases[] = {
        {"unknown number", "f08", "Undefined video mode number: f08\n"},
        // Above 16 bits: not cut down to 0x0f00.
        {"gf00", "gf00", "Undefined video mode number: 10f00\n"},
        {"zzzz", "zzzz", "Undefined video mode number: 25553\n"},
    };
    for (const auto &c : cases) {
        SetUp();
        fake_video_type(std::string("\r") + c.typed + "\r");
        // A refusal leads back to the first prompt, where this blank ends the step; hence the two
        // first prompts on the screen.
        fake_video_type(" ");
        run_setup(VID_MODE_ASK);
        std::string s = screen();
        EXPECT_NE(s.find(c.message), std::string::npos) << c.what << ":\n" << s;
        EXPECT_EQ(count(s, FIRST_PROMPT), 2) << c.what;
        EXPECT_EQ(boot_params.hdr.vid_mode, VID_MODE_KEEP) << c.what;
        EXPECT_EQ(fake_bios_count(0x10, 0x00), 0) << c.what;
    }
}

}  // namespace
