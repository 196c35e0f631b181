// The setup program's build of the option searches and the serial set-up:
// the line is reached through FS (segment = address >> 4, offset = address
// & 0xf) and only below 1 MiB.
#include <gtest/gtest.h>

#include <cstring>

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/cmdline_search.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/early_serial.h"
#include "decompressor/runtime/port_io.h"
#include "fakes/fake_cpu.h"

namespace {

class RealModeCmdline : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_cpu_reset();
        the_fake_cpu().low_memory.assign(0x110000, 0);
        memset(&bp, 0, sizeof(bp));
        active_boot_params = &bp;
        port_io_use_defaults();
        early_serial_base = 0;
    }
    void TearDown() override { active_boot_params = nullptr; }
    void place(u32 linear, const char *text)
    {
        memcpy(the_fake_cpu().low_memory.data() + linear, text, strlen(text) + 1);
        bp.hdr.cmd_line_ptr = linear;
    }
    boot_params bp;
};

TEST_F(RealModeCmdline, ReadsThroughSegmentAndOffset)
{
    place(0x9a123, "console=ttyS0,115200 debug");
    char buf[32];
    EXPECT_EQ(cmdline_find_option("console", buf, sizeof(buf)), 12);
    EXPECT_STREQ(buf, "ttyS0,115200");
    EXPECT_EQ(the_fake_cpu().fs, 0x9a12);
    EXPECT_EQ(cmdline_find_option_bool("debug"), 22);
    EXPECT_EQ(the_fake_cpu().fs_reads_out_of_range, 0u);
}

TEST_F(RealModeCmdline, DebugWithValueIsNoFlag)
{
    place(0x90100, "debug=1");
    EXPECT_EQ(cmdline_find_option_bool("debug"), 0);
}

TEST_F(RealModeCmdline, LineAtOrAboveOneMiBIsNotRead)
{
    bp.hdr.cmd_line_ptr = 0x100000;
    char buf[8] = "keep";
    EXPECT_EQ(cmdline_find_option("console", buf, sizeof(buf)), -1);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(cmdline_find_option_bool("debug"), -1);  // callers take it as present
    EXPECT_EQ(the_fake_cpu().fs_reads, 0u);
}

TEST_F(RealModeCmdline, ExtendedHalfIsIgnored)
{
    place(0x9a000, "quiet");
    bp.ext_cmd_line_ptr = 1;
    EXPECT_EQ(cmdline_find_option_bool("quiet"), 1);
}

TEST_F(RealModeCmdline, NoLine) { EXPECT_EQ(cmdline_find_option_bool("debug"), -1); }

TEST_F(RealModeCmdline, ScanStopsAtOffsetFfff)
{
    // A line without NUL near the top of its segment: the last byte read is
    // offset 0xffff of FS; the word after it is not seen.
    u32 start = 0x9fff5;
    auto &mem = the_fake_cpu().low_memory;
    memset(mem.data() + start, 'a', 0x20000);
    u32 last = (start & ~0xfu) + 0xffff;
    memcpy(mem.data() + last - 5, " debug", 6);  // ends on the last byte
    memcpy(mem.data() + last + 1, " quiet ", 7);
    bp.hdr.cmd_line_ptr = start;
    EXPECT_EQ(cmdline_find_option_bool("debug"), 0);
    EXPECT_EQ(cmdline_find_option_bool("quiet"), 0);
    EXPECT_EQ(the_fake_cpu().fs_max_offset, 0xffffu);
    EXPECT_EQ(the_fake_cpu().fs_reads_out_of_range, 0u);
}

TEST_F(RealModeCmdline, SerialSetUpFromLowLine)
{
    place(0x9a123, "earlyprintk=serial,ttyS1,115200");
    early_console_setup();
    EXPECT_EQ(early_serial_base, 0x2f8);
}

TEST_F(RealModeCmdline, NoSerialSetUpFromHighLine)
{
    bp.hdr.cmd_line_ptr = 0x200000;
    early_console_setup();
    EXPECT_EQ(early_serial_base, 0);
    EXPECT_TRUE(the_fake_cpu().port_log.empty());
    EXPECT_EQ(the_fake_cpu().fs_reads, 0u);
}

}  // namespace
