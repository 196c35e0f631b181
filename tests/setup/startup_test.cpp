// Start-up of the setup program: the stack-top rule, the heap, the header
// copy with the old command-line protocol, and the main sequence run to its
// jump into protected mode.
#include "decompressor/runtime/cmdline_search.h"
#include "setup/a20_pm.h"
#include "setup/realmode_main.h"
#include "setup_fixture.h"

namespace {

class SetupStartup : public SetupTest {};

// A loader stack already in the setup segment is kept, rounded down to a multiple of 4, with 0
// turned into 0xfffc. For another segment with bit 0x80 of loadflags set, the top is heap_end_ptr
// + 0x400: 0x9600 gives 0x9a00, and 0x9603 gives 0x9a03, rounded to 0x9a00. A sum that leaves 16
// bits, such as 0xfe00 + 0x400 = 0x10200, becomes 0xfffc.
struct StackCase {
    const char *what;
    u16 loader_ss;  // the setup segment is 0x1000
    u16 loader_sp;
    u8 loadflags;
    u16 heap_end_ptr;
    u32 top;
};

TEST_F(SetupStartup, StackTopRule)
{
    const StackCase cases[] = {
        // QEMU's loader: SS = DS = 0x1000, SP = 0xfff0, heap_end_ptr 0xfe00.
        {"QEMU: loader stack in the setup segment", 0x1000, 0xfff0, 0x81, 0xfe00, 0xfff0},
        {"own stack, low bits cleared", 0x1000, 0x8003, 0x81, 0x9600, 0x8000},
        {"own stack at 0 wraps to 0xfffc", 0x1000, 0x0000, 0x81, 0x9600, 0xfffc},
        {"heap end plus stack", 0x0000, 0x7c00, 0x81, 0x9600, 0x9a00},
        {"heap end plus stack carries past 0xffff", 0x0000, 0x7c00, 0x81, 0xfe00, 0xfffc},
        {"heap end plus stack exactly 0x10000", 0x0000, 0x7c00, 0x81, 0xfc00, 0xfffc},
        {"heap end ptr ignored without the flag", 0x0000, 0x7c00, 0x01, 0x9600, 0x5e20},
        {"unaligned heap end", 0x0000, 0x7c00, 0x81, 0x9603, 0x9a00},
    };
    for (const auto &c : cases) {
        // A row's loader_ss counts as the setup segment when it equals this DS.
        bios().ds = 0x1000;
        loaded_header()->loadflags = c.loadflags;
        loaded_header()->heap_end_ptr = c.heap_end_ptr;
        EXPECT_EQ(realmode_stack_top(c.loader_ss, c.loader_sp), c.top) << c.what;
    }
}

// The expected heap end is the lower of heap_end_ptr + 0x200 and sp - 0x400. In the first row
// 0xfe00 + 0x200 = 0x10000 loses to 0xffb0 - 0x400 = 0xfbb0; in the third 0x8000 + 0x200 = 0x8200
// wins over 0xfbf0. Without bit 0x80 heap_end stays 0 and the warning is printed.
struct HeapCase {
    const char *what;
    u8 loadflags;
    u16 heap_end_ptr;
    u32 sp;
    u32 heap_end;
    bool warning;
};

TEST_F(SetupStartup, HeapEndRule)
{
    const HeapCase cases[] = {
        {"QEMU: heap_end_ptr 0xfe00, stack near 0xfff0", 0x81, 0xfe00, 0xffb0, 0xfbb0, false},
        {"stack below the biased heap end", 0x81, 0x9600, 0x99f0, 0x95f0, false},
        {"heap end below the stack", 0x81, 0x8000, 0xfff0, 0x8200, false},
        {"no heap flag", 0x01, 0x9600, 0x5e00, 0, true},
    };
    for (const auto &c : cases) {
        // Teletype text and heap_end carry over between rows, so both are cleared: the last row
        // expects the 0 set here, and the warning is compared with the whole screen.
        bios().teletype.clear();
        heap_end = 0;
        // These fields go into boot_params, whereas the stack rule is tested through the loader's
        // own header.
        boot_params.hdr.loadflags = c.loadflags;
        boot_params.hdr.heap_end_ptr = c.heap_end_ptr;
        heap_setup(c.sp);
        EXPECT_EQ(heap_end, c.heap_end) << c.what;
        EXPECT_EQ(screen() == "WARNING: Ancient bootloader, some functionality may be limited!\n",
                  c.warning)
            << c.what;
    }
}

TEST_F(SetupStartup, HeaderCopyTakesTheLoadersHeader)
{
    // Because 7 is odd, the pattern repeats only after 256 bytes, so a copy taken from a slightly
    // wrong offset does not compare equal.
    for (int i = 0; i < (int)sizeof(setup_header); i++)
        setup_segment_start[SETUP_HEADER_OFFSET + i] = (u8)(i * 7 + 1);
    // A nonzero pointer keeps the old command-line protocol from replacing the field, which would
    // break the byte comparison.
    loaded_header()->cmd_line_ptr = 0x20000;
    copy_boot_header();
    EXPECT_EQ(memcmp(&boot_params.hdr, loaded_header(), sizeof(setup_header)), 0);
    EXPECT_EQ(boot_params.hdr.cmd_line_ptr, 0x20000u);
    // Nothing past the header is touched.
    EXPECT_EQ(((u8 *)&boot_params)[0x1f1 + sizeof(setup_header)], 0);
}

// With the magic 0xa33f and a zero cmd_line_ptr, the result is segment * 16 + offset. The segment
// is DS while offset < setup_move_size, else 0x9000: 0x7fff gives 0x1000 * 16 + 0x7fff = 0x17fff,
// but 0x8000 is no longer below the limit and gives 0x98000.
struct OldCmdlineCase {
    const char *what;
    u16 ds;
    u16 magic;
    u16 offset;
    u16 setup_move_size;
    u32 cmd_line_ptr;  // as the loader left it
    u32 want;
};

TEST_F(SetupStartup, OldCommandLineProtocol)
{
    const OldCmdlineCase cases[] = {
        {"offset inside the setup segment", 0x9000, 0xa33f, 0x100, 0x8000, 0, 0x90100},
        {"offset past setup_move_size: segment 0x9000", 0x1000, 0xa33f, 0x8000, 0x8000, 0, 0x98000},
        {"offset inside, other segment", 0x1000, 0xa33f, 0x7fff, 0x8000, 0, 0x17fff},
        {"no magic", 0x9000, 0xa33e, 0x100, 0x8000, 0, 0},
        {"modern pointer wins", 0x9000, 0xa33f, 0x100, 0x8000, 0x20000, 0x20000},
    };
    for (const auto &c : cases) {
        bios().ds = c.ds;
        // Clearing comes before the row's values are written, as it would wipe them otherwise.
        memset(setup_segment_start, 0, 0x300);
        // Magic and offset are little-endian words at 0x20 and 0x22 of the setup segment.
        setup_segment_start[0x20] = (u8)c.magic;
        setup_segment_start[0x21] = (u8)(c.magic >> 8);
        setup_segment_start[0x22] = (u8)c.offset;
        setup_segment_start[0x23] = (u8)(c.offset >> 8);
        loaded_header()->setup_move_size = c.setup_move_size;
        loaded_header()->cmd_line_ptr = c.cmd_line_ptr;
        copy_boot_header();
        EXPECT_EQ(boot_params.hdr.cmd_line_ptr, c.want) << c.what;
    }
}

// The whole sequence, from realmode_main to the jump into protected mode.
class SetupMainSequence : public SetupTest {
protected:
    void SetUp() override
    {
        // The base resets the fake BIOS, so everything scripted below has to come after it.
        SetupTest::SetUp();
        long_mode_cpu();
        bios().a20.always_on = true;
        setup_header *h = loaded_header();
        h->loadflags = 0x81;
        h->heap_end_ptr = 0xfe00;
        h->code32_start = 0x100000;
        h->setup_move_size = 0x8000;
        h->cmd_line_ptr = 0x20000;
        // A memory map of two records.
        bios().services[0x15] = [](bios_regs &r) {
            if (r.eax != 0xe820)
                return false;
            static const boot_e820_entry map[2] = {{0, 0x9fc00, 1}, {0x100000, 0x1ff00000, 1}};
            // EBX is the index of the wanted record, and 20 bytes are its address, size and type.
            // The first call returns record 0 with EBX = 1, the second record 1 with EBX = 0,
            // which ends the list.
            memcpy(fake_bios_pointer(r.es, r.di), &map[r.ebx], 20);
            r.ebx = r.ebx + 1 < 2 ? r.ebx + 1 : 0;
            r.eax = 0x534d4150;
            r.eflags &= ~X86_EFLAGS_CF;
            return true;
        };
    }
    void run_main(const char *cmdline, u32 at = 0x20000)
    {
        if (cmdline) {
            memcpy(cpu().low_memory.data() + at, cmdline, strlen(cmdline) + 1);
            loaded_header()->cmd_line_ptr = at;
        } else {
            loaded_header()->cmd_line_ptr = at;
        }
        // A failed ASSERT leaves only run_main; the calling test still goes on to its own checks.
        ASSERT_TRUE(runs_into_halt([] { realmode_main(); }));
    }
};

TEST_F(SetupMainSequence, EndsInProtectedModeAtCode32Start)
{
    loaded_header()->code32_start = 0x200000;
    run_main("console=ttyS0");
    ASSERT_TRUE(bios().pm_entered);
    EXPECT_EQ(bios().pm_entry, 0x200000u);
    // Protected mode gets a linear address, the setup segment times 16 plus the offset.
    EXPECT_EQ(bios().pm_boot_params, 0x1000u * 16 + setup_offset(&boot_params));
    EXPECT_EQ(boot_params.e820_entries, 2);
    EXPECT_EQ(boot_params.e820_table[1].addr, 0x100000u);
    EXPECT_EQ(boot_params.screen_info.orig_video_isVGA, SCREEN_TYPE_VGA);
    // Long mode announced to the BIOS.
    int announced = 0;
    for (auto &c : bios().calls)
        if (c.first == 0x15 && c.second.ax == 0xec00 && c.second.bx == 2)
            announced++;
    EXPECT_EQ(announced, 1);
    // Null IDT, then the five-descriptor GDT at its linear address.
    ASSERT_EQ(bios().lidt.size(), 1u);
    EXPECT_EQ(bios().lidt[0], std::make_pair((u16)0, 0u));
    ASSERT_EQ(bios().lgdt.size(), 1u);
    // The limit is the table size less one: 5 * 8 - 1 = 0x27.
    EXPECT_EQ(bios().lgdt[0].first, 0x27);
    EXPECT_EQ(bios().lgdt[0].second, 0x10000u + setup_offset(boot_gdt));
    // The 8259s masked but for the cascade, NMI off.
    bool nmi_off = false, pic2 = false, pic1 = false;
    // Each flag accumulates over the log, so other writes to the same ports do not matter. 0xfb
    // clears just bit 2, the cascade line.
    for (auto &a : cpu().port_log) {
        if (!a.write)
            continue;
        nmi_off |= a.port == 0x70 && a.value == 0x80;
        pic2 |= a.port == 0xa1 && a.value == 0xff;
        pic1 |= a.port == 0x21 && a.value == 0xfb;
    }
    EXPECT_TRUE(nmi_off && pic2 && pic1);
}

TEST_F(SetupMainSequence, LoadersSwitchRoutineReplacesCliAndNmi)
{
    // The hook has to be in the loader's header before run_main, since the sequence works from a
    // copy of it.
    loaded_header()->realmode_swtch = 0x12340056;
    run_main("");
    ASSERT_EQ(bios().far_calls.size(), 1u);
    EXPECT_EQ(bios().far_calls[0], 0x12340056u);
    for (auto &a : cpu().port_log)
        EXPECT_FALSE(a.write && a.port == 0x70);
}

// "debug" has to stand as a bare word: "debug=1" prints no message, although the serial port is
// still set up.
struct DebugCase {
    const char *cmdline;
    u32 at;
    bool message;
    bool serial;
};

TEST_F(SetupMainSequence, DebugMessageAndCommandLineAccess)
{
    const DebugCase cases[] = {
        {"debug earlyprintk=serial,ttyS0,115200", 0x20000, true, true},
        {"earlyprintk=serial,ttyS0,115200 debug=1", 0x20000, false, true},
        {"quiet", 0x20000, false, false},
        // Out of reach: the flag lookup answers "present", no serial set-up,
        // the EDD probe runs quietly.
        {"earlyprintk=serial,ttyS0,115200", 0x100000, true, false},
    };
    for (const auto &c : cases) {
        // Each run leaves its screen, serial port and header behind, so every row starts from a
        // fresh fixture.
        SetUp();
        run_main(c.cmdline, c.at);
        const std::string msg = "early console in setup code\n";
        EXPECT_EQ(screen().find(msg) != std::string::npos, c.message) << c.cmdline;
        // Serial output needs both the message and a working port; the second row has the port
        // alone.
        EXPECT_EQ(bios().serial.find("early console") != std::string::npos, c.message && c.serial)
            << c.cmdline;
        EXPECT_EQ(early_serial_base != 0, c.serial) << c.cmdline;
        if (c.at >= 0x100000) {
            EXPECT_EQ(screen().find("Probing EDD"), std::string::npos);
            // A missing banner could also mean a skipped probe; the INT 13h function 0x41 calls
            // show that it ran.
            EXPECT_GT(fake_bios_count(0x13, 0x41), 0);
        }
    }
}

TEST_F(SetupMainSequence, UnfitProcessorStopsBeforeAnyProbe)
{
    // Zero for the extended EDX clears bit 29, the long-mode flag; the family stays 6, hence
    // "i686" in the message.
    long_mode_cpu("GenuineIntel", 0x07008169, 0);  // no long mode
    run_main("");
    EXPECT_FALSE(bios().pm_entered);
    // The whole screen is compared, so output from any earlier step would fail the test too.
    EXPECT_EQ(screen(),
              "This kernel requires an x86-64 CPU, but only detected an i686 CPU.\n"
              "Unable to boot - please use a kernel appropriate for your CPU.\n");
    EXPECT_EQ(fake_bios_count(0x13), 0);
}

TEST_F(SetupMainSequence, DeadA20GateStopsWithItsMessage)
{
    // A default model drops the always_on that SetUp set.
    bios().a20 = a20_model{};
    // Fewer rounds shorten the wait for a gate that never opens. SetUp does not reset this global,
    // so it is restored right after the run.
    a20_long_test_rounds = 64;
    run_main("");
    a20_long_test_rounds = A20_TEST_LONG;
    EXPECT_FALSE(bios().pm_entered);
    EXPECT_NE(screen().find("A20 gate not responding, unable to boot...\n"), std::string::npos);
}

}  // namespace
