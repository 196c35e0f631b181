// The firmware console: UTF-8 to UTF-16 with CR LF, chunking, the levelled
// printer's prefix, thresholds and truncation marker, in both firmware
// widths; and the formatted fatal stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi-stub/console/efi_console.h"
#include "fakes/efi/fake_efi.h"
#include "fakes/fake_cpu.h"

namespace {

using units = std::vector<u16>;

// The parameter is the firmware width, and each test builds its own fake_efi from it.
// efi_log_level is a global that LevelsAndPrefix changes, so it goes back to 7 on both sides of a
// test; otherwise the last threshold set would decide what later tests print.
class Console : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { efi_log_level = 7; }
    void TearDown() override { efi_log_level = 7; }
};

INSTANTIATE_TEST_SUITE_P(Widths, Console, ::testing::Values(64, 32),
                         [](const ::testing::TestParamInfo<int> &i) { return "fw" + std::to_string(i.param); });

struct utf8_case {
    const char *name;
    std::string text;
    units expect;
};

TEST_P(Console, Utf8ToUtf16)
{
    // Bytes that form no valid sequence come through one by one as units of the same value, with
    // no replacement character. In the last case E2 82 lacks its third byte, so both come out as
    // they are, and decoding starts afresh at C3 A9, which gives E9.
    const utf8_case cases[] = {
        {"line feed", "a\nb", {'a', '\r', '\n', 'b'}},
        {"two bytes", "\xc3\xa9", {0xe9}},
        {"three bytes", "\xe2\x82\xac", {0x20ac}},
        {"astral pair", "\xf0\x9f\x98\x80", {0xd83d, 0xde00}},
        {"overlong", "\xc0\xaf", {0xc0, 0xaf}},
        {"overlong three", "\xe0\x80\xaf", {0xe0, 0x80, 0xaf}},
        {"lead before end", "x\xe2", {'x', 0xe2}},
        {"surrogate encoded", "\xed\xa0\x80", {0xed, 0xa0, 0x80}},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", {0xf4, 0x90, 0x80, 0x80}},
        {"stray continuation", "\x80" "a", {0x80, 'a'}},
        {"five-byte lead", "\xf8\x88", {0xf8, 0x88}},
        {"broken then good", "\xe2\x82" "\xc3\xa9", {0xe2, 0x82, 0xe9}},
    };
    for (const utf8_case &c : cases) {
        fake_efi fw(GetParam());
        fw.run([&] { efi_write_utf8(c.text.c_str()); });
        ASSERT_EQ(fw.console_chunks.size(), 1u) << c.name;
        EXPECT_EQ(fw.console_chunks[0], c.expect) << c.name;
    }
}

TEST_P(Console, ChunksOfAtMost127Units)
{
    fake_efi fw(GetParam());
    std::string ascii(200, 'x');
    fw.run([&] { efi_write_utf8(ascii.c_str()); });
    ASSERT_EQ(fw.console_chunks.size(), 2u);
    // Plain text ends a chunk at 126 units, one below the limit, as the last free unit could not
    // take a CR LF or a surrogate pair whole. That leaves 200 - 126 = 74 for the second chunk.
    EXPECT_EQ(fw.console_chunks[0].size(), 126u);
    EXPECT_EQ(fw.console_chunks[1].size(), 74u);

}

TEST_P(Console, ChunkBoundaryKeepsPairsAndLineEndsWhole)
{
    fake_efi fw(GetParam());
    std::string text(125, 'y');
    text += "\n";                       // CR LF make 127 units
    text += std::string(125, 'z');
    text += "\xf0\x9f\x98\x80";          // a pair at the boundary
    text += "end";
    fw.run([&] { efi_write_utf8(text.c_str()); });
    ASSERT_EQ(fw.console_chunks.size(), 3u);
    EXPECT_EQ(fw.console_chunks[0].size(), 127u);
    EXPECT_EQ(fw.console_chunks[0][125], '\r');
    EXPECT_EQ(fw.console_chunks[0][126], '\n');
    EXPECT_EQ(fw.console_chunks[1].size(), 127u);
    EXPECT_EQ(fw.console_chunks[1][125], 0xd83d);
    EXPECT_EQ(fw.console_chunks[1][126], 0xde00);
    // Index 125 of the input is the line feed, so the expected text puts CR LF in its place and
    // resumes at 126. The pair must read back as its four input bytes.
    EXPECT_EQ(fw.console_text(), text.substr(0, 125) + "\r\n" + text.substr(126));
}

TEST_P(Console, EmptyStringMakesNoCall)
{
    fake_efi fw(GetParam());
    fw.run([&] { efi_write_utf8(""); });
    EXPECT_EQ(fw.count(FAKE_CON_OUTPUT_STRING), 0u);
}

TEST_P(Console, FirmwareErrorIsIgnored)
{
    fake_efi fw(GetParam());
    fw.fail_from(FAKE_CON_OUTPUT_STRING, 1, EFI_DEVICE_ERROR);
    std::string ascii(300, 'q');
    fw.run([&] { efi_write_utf8(ascii.c_str()); });
    // 300 letters go out as 126 + 126 + 48, so three calls show that the writer carries on after
    // the first failure.
    EXPECT_EQ(fw.count(FAKE_CON_OUTPUT_STRING), 3u);
}

struct level_case {
    const char *fmt;
    int threshold;
    // Counts the message without the "EFI stub: " prefix and with a line feed as one byte:
    // "info\n" gives 5.
    int result;        // 0: suppressed
    const char *shown; // console text
};

TEST_P(Console, LevelsAndPrefix)
{
    // A marked message prints when its level is below the threshold: level 4 is dropped at 4,
    // level 3 is shown. Unmarked text prints even at 0, and 'c' loses its marker without gaining
    // the prefix. The literals are split after \x01 because a hex escape takes in all hex digits
    // that follow, such as the 7DEB of "7DEBUG".
    const level_case cases[] = {
        {"\x01" "7DEBUG: d\n", 7, 0, ""},
        {"\x01" "7DEBUG: d\n", 10, 9, "EFI stub: DEBUG: d\r\n"},
        {"\x01" "6info\n", 7, 5, "EFI stub: info\r\n"},
        {"\x01" "6info\n", 4, 0, ""},
        {"\x01" "4WARNING: w\n", 7, 11, "EFI stub: WARNING: w\r\n"},
        {"\x01" "4WARNING: w\n", 4, 0, ""},
        {"\x01" "3ERROR: e\n", 4, 9, "EFI stub: ERROR: e\r\n"},
        {"\x01" "3ERROR: e\n", 0, 0, ""},
        {"plain\n", 0, 6, "plain\r\n"},
        {"plain\n", 10, 6, "plain\r\n"},
        {"\x01" "ccontinued\n", 4, 10, "continued\r\n"},
        {"\x01" "9nine", 7, 6, "\x01" "9nine"},  // not a level digit: the byte stays
        {"\x01" "0zero", 0, 0, ""},
        {"\x01" "0zero", 7, 4, "EFI stub: zero"},
    };
    for (const level_case &c : cases) {
        fake_efi fw(GetParam());
        efi_log_level = c.threshold;
        int r = 0;
        fw.run([&] { r = efi_log_printf(c.fmt); });
        EXPECT_EQ(r, c.result) << c.fmt + 1;
        EXPECT_EQ(fw.console_text(), c.shown) << c.fmt + 1;
        if (!c.result)
            EXPECT_EQ(fw.count(FAKE_CON_OUTPUT_STRING), 0u);
    }
}

TEST_P(Console, FormatsArguments)
{
    fake_efi fw(GetParam());
    int r = 0;
    fw.run([&] { r = efi_log_printf("\x01" "3ERROR: Unsupported SEV-SNP features detected: 0x%llx\n", 0x40ull); });
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Unsupported SEV-SNP features detected: 0x40\r\n");
    EXPECT_EQ(r, (int)strlen("ERROR: Unsupported SEV-SNP features detected: 0x40\n"));
}

TEST_P(Console, MessagesUseTheStubsOwnFormatter)
{
    fake_efi fw(GetParam());
    static const u16 name[] = {'k', 'e', 'r', 'n', 'e', 'l', 0x00e9, 0};
    fw.run([&] { efi_log_printf("\x01" "6%ls %p n=%zu\n", name, (void *)0x1000, (size_t)1); });
    // The unsupported %zu ends the output there, so the final line feed is lost too.
    EXPECT_EQ(fw.console_text(), "EFI stub: kernel\xc3\xa9 0000000000001000 n=");
}

TEST_P(Console, LongMessageIsCutAndMarked)
{
    fake_efi fw(GetParam());
    std::string body(300, 'm');
    int r = 0;
    fw.run([&] { r = efi_log_printf("\x01" "6%s", body.c_str()); });
    EXPECT_EQ(r, -1);
    // The limit applies to the message alone: 255 bytes of it follow the prefix, and the marker
    // brings its own line end.
    EXPECT_EQ(fw.console_text(), "EFI stub: " + std::string(255, 'm') + "[Message truncated]\r\n");

}

TEST_P(Console, MessageOfExactly255Fits)
{
    fake_efi fw(GetParam());
    std::string body(255, 'k');
    int r = 0;
    fw.run([&] { r = efi_log_printf("%s", body.c_str()); });
    EXPECT_EQ(r, 255);
    EXPECT_EQ(fw.console_text(), body);
}

struct fatal_case {
    std::string message;
    std::string handed;
};

TEST(BootFatalPrintf, DropsTheFinalLineFeed)
{
    // The text is cut to 1023 bytes first and loses one line feed after that. In the last case the
    // cut leaves 1022 letters and the line feed, which then goes.
    const fatal_case cases[] = {
        {"TDX: Failed to accept memory\n", "TDX: Failed to accept memory"},
        {"no line feed", "no line feed"},
        {"two\n\n", "two\n"},
        {"", ""},
        {std::string(1100, 'f'), std::string(1023, 'f')},
        {std::string(1022, 'g') + "\nrest", std::string(1022, 'g')}, // a line feed at the cut end goes too
    };
    for (const fatal_case &c : cases) {
        fake_cpu_reset();
        halt_trap &trap = the_halt_trap();
        // The fatal stop does not return, so the halt hook jumps back to the setjmp below. The
        // hook must be in place before the call, and stopped becomes true only on the way back
        // from the jump.
        the_fake_cpu().on_hlt = [&] { std::longjmp(trap.env, 1); };
        bool stopped = false;
        if (setjmp(trap.env) == 0)
            boot_fatal_printf("%s", c.message.c_str());
        else
            stopped = true;
        EXPECT_EQ(std::string(fatal_error_buffer), c.handed) << c.message.substr(0, 40);
        // The fatal stop was reached: the processor halted, and nothing
        // came back.
        EXPECT_TRUE(stopped) << c.message.substr(0, 40);
        EXPECT_GE(the_fake_cpu().hlt_count, 1u) << c.message.substr(0, 40);
    }
    fake_cpu_reset();
}

} // namespace
