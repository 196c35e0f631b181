// The extraction driver with the placement and the unpacker scripted: the
// order of its steps, the boot_params it leaves, the destination checks
// with their messages and the spurious-NMI report.
//
// Linked at a fixed low address, so that the decompressor's boot heap lies
// below 64 TiB as in the image (extract_high_test.cpp covers the other case).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>

#include "decompressor/placement/acpi.h"
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/boot_heap.h"
#include "decompressor/interrupts/boot_idt.h"
#include "cc/cc_seams.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/extract/extract.h"
#include "decompressor/placement/kaslr.h"
#include "decompressor/runtime/port_io.h"
#include "decompressor/unpack/unpack.h"
#include "fakes/fake_cpu.h"
#include "extract_script.h"
#include "machine.h"

namespace {

constexpr u64 kNeeded = 0x4200000;

bool heap_is_high() { return (u64)(uintptr_t)boot_heap_area >= (1ull << 46); }

struct Extract : ::testing::Test {
    machine m;
    u64 head_output = 0x1000000;

    void SetUp() override
    {
        g_place = placement_call{};
        g_unpack = unpack_call{};
        // Above the synthetic machine's memory (below 4 GiB), which the
        // destination must not overlap.
        g_place.set_output = 0x140000000;
        g_place.set_virt = 0x1000000;
        early_nmi_count = 0;
        sev_status_word = 0;
        m.set_cmdline("");
    }
    u64 run() { return extract_payload(m.bp, (u8 *)(uintptr_t)head_output); }
    bool run_to_halt()
    {
        return halts([&] { run(); });
    }
};

TEST_F(Extract, StepsInOrderAndTheEntryReturned)
{
    ASSERT_FALSE(heap_is_high());
    m.bp->hdr.loadflags = LOADFLAG_RANDOMIZED | LOADFLAG_LOADED_HIGH;
    memset(&port_io_hooks, 0, sizeof(port_io_hooks));
    // An RSDP in the BIOS area for the root-pointer step to find.
    uint8_t *r = host_low_memory + 0xe0040;
    memcpy(r, "RSD PTR ", 8);
    uint8_t sum = 0;
    for (int i = 0; i < 20; i++)
        sum = (uint8_t)(sum + r[i]);
    r[8] = (uint8_t)-sum;

    g_place.set_output = 0x17e000000;
    g_place.set_virt = 0x1000000 + 5 * 0x200000;
    EXPECT_EQ(run(), 0x17e000000u + 0x972);

    EXPECT_EQ(m.bp->hdr.loadflags, LOADFLAG_LOADED_HIGH); // the placement is scripted
    EXPECT_EQ(active_boot_params, m.bp);
    EXPECT_EQ(port_io_hooks.read_byte, &port_inb);
    EXPECT_EQ(port_io_hooks.write_byte, &port_outb);
    EXPECT_EQ(port_io_hooks.write_word, &port_outw);
    EXPECT_EQ(m.bp->acpi_rsdp_addr, 0xe0040u);

    ASSERT_TRUE(g_place.made);
    EXPECT_EQ(g_place.input, (u64)(uintptr_t)kernel_payload);
    EXPECT_EQ(g_place.input_length, 0xf11bb2u);
    EXPECT_EQ(g_place.output_in, head_output);
    EXPECT_EQ(g_place.size, kNeeded);
    EXPECT_TRUE(g_place.heap_ready);
    EXPECT_EQ(g_place.rsdp_seen, 0xe0040u);

    ASSERT_TRUE(g_unpack.made);
    EXPECT_EQ(g_unpack.output, 0x17e000000u);
    EXPECT_EQ(g_unpack.virt, 0x1000000u + 5 * 0x200000);
    EXPECT_EQ(g_unpack.error, &boot_fatal);
    // The empty interrupt table is loaded after the unpacking.
    const auto &lidt = the_fake_cpu().lidt_log;
    EXPECT_EQ(g_unpack.idt_loads_before, 0);
    ASSERT_EQ(lidt.size(), 1u);
    EXPECT_EQ(lidt[0].size, 0);
    EXPECT_EQ(lidt[0].address, 0u);
    EXPECT_EQ(m.serial, "");
}

TEST_F(Extract, DestinationChecksInOrderWithTheirMessages)
{
    const struct {
        const char *what;
        u64 output, virt;
        const char *message; // null: passes
    } cases[] = {
        {"physical misaligned", 0x1100000, 0x1000000,
         "Destination physical address inappropriately aligned"},
        {"both misaligned: physical first", 0x1100001, 0x1100000,
         "Destination physical address inappropriately aligned"},
        {"virtual misaligned", 0x140000000, 0x1100000,
         "Destination virtual address inappropriately aligned"},
        {"virtual span past 1 GiB", 0x140000000, 0x3e000000,
         "Destination virtual address is beyond the kernel mapping area"},
        {"virtual span ending at 1 GiB", 0x140000000, 0x40000000 - kNeeded, nullptr},
    };
    for (const auto &c : cases) {
        SetUp();
        m.reset();
        m.set_cmdline("");
        g_place.set_output = c.output;
        g_place.set_virt = c.virt;
        if (c.message) {
            EXPECT_TRUE(run_to_halt()) << c.what;
            EXPECT_EQ(m.serial, fatal(c.message)) << c.what;
            EXPECT_FALSE(g_unpack.made) << c.what;
        } else {
            EXPECT_FALSE(run_to_halt()) << c.what;
            EXPECT_TRUE(g_unpack.made) << c.what;
        }
    }
}

// The destination the placement settled on must be RAM of the memory table
// (when there is one) and must leave alone what the loader handed over: the
// initrd, the command line, boot_params and every setup-data node with the
// data an indirect node names. Addresses above 4 GiB keep the destination
// clear of the synthetic machine's own memory unless a case puts it there.
TEST_F(Extract, DestinationMustBeRamAndLeaveTheLoadersDataAlone)
{
    constexpr u64 D = 0x140000000;     // the destination of most cases
    constexpr u64 H = 0x210000000000;  // 2 MiB-aligned, readable memory around it (outside
                                       // the sanitizer's shadow)
    void *block = mmap((void *)(H - 0x200000), 0x400000, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(block, (void *)(H - 0x200000));

    struct dest_case {
        const char *what;
        u64 output;
        std::function<void(machine &)> set;
        const char *message; // null: passes
    };
    auto initrd = [](u64 at, u64 size) {
        return [=](machine &mm) {
            mm.bp->hdr.ramdisk_image = (u32)at;
            mm.bp->ext_ramdisk_image = (u32)(at >> 32);
            mm.bp->hdr.ramdisk_size = (u32)size;
            mm.bp->ext_ramdisk_size = (u32)(size >> 32);
        };
    };
    auto node_at = [](u64 at, u32 type, u32 len) {
        return [=](machine &mm) {
            mm.bp->hdr.cmd_line_ptr = 0;
            setup_data *n = (setup_data *)(uintptr_t)at;
            *n = setup_data{0, type, len};
            mm.bp->hdr.setup_data = at;
        };
    };
    auto indirect = [](u32 type, u64 at, u64 len) {
        return [=](machine &mm) {
            setup_data *n = mm.add_setup_data(SETUP_DATA_INDIRECT, sizeof(setup_indirect));
            *(setup_indirect *)n->data = setup_indirect{type, 0, len, at};
        };
    };
    const dest_case cases[] = {
        {"RAM covers it", D, [](machine &mm) { mm.add_e820(0x100000000, 0x100000000); }, nullptr},
        {"RAM in two adjacent records", D,
         [](machine &mm) {
             mm.add_e820(D, kNeeded);
             mm.add_e820(0x100000000, D - 0x100000000);
         },
         nullptr},
        {"RAM ends a page short", D,
         [](machine &mm) { mm.add_e820(0x100000000, D + kNeeded - 0x1000 - 0x100000000); },
         "Destination is not in RAM (too little memory for the kernel)"},
        {"a reserved record inside", D,
         [](machine &mm) {
             mm.add_e820(0x100000000, D + 0x200000 - 0x100000000);
             mm.add_e820(D + 0x200000, 0x1000, E820_TYPE_RESERVED);
             mm.add_e820(D + 0x201000, 0x100000000);
         },
         "Destination is not in RAM (too little memory for the kernel)"},
        {"no memory table: not judged", D, [](machine &) {}, nullptr},
        {"initrd inside", D, initrd(D + 0x1000000, 0x100000), "Destination overlaps the initrd"},
        {"initrd across the end", D, initrd(D + kNeeded - 0x1000, 0x100000), "Destination overlaps the initrd"},
        {"initrd ending where it starts", D, initrd(D - 0x100000, 0x100000), nullptr},
        {"initrd starting at its end", D, initrd(D + kNeeded, 0x100000), nullptr},
        {"initrd of size 0", D, initrd(D + 0x1000000, 0), nullptr},
        {"command line inside", H - 0x200000,
         [](machine &mm) {
             strcpy((char *)(uintptr_t)(H + 0x100), "console=ttyS0");
             mm.bp->hdr.cmd_line_ptr = (u32)(H + 0x100);
             mm.bp->ext_cmd_line_ptr = (u32)((H + 0x100) >> 32);
         },
         "Destination overlaps the command line"},
        {"boot_params inside", 0, [](machine &mm) { mm.bp->hdr.cmd_line_ptr = 0; },
         "Destination overlaps boot_params"},
        {"setup-data node inside", H - 0x200000, node_at(H + 0x1000, 0x7fff, 64),
         "Destination overlaps setup_data"},
        {"only the node's header reaches in", H, node_at(H - 8, 0x7fff, 0), "Destination overlaps setup_data"},
        {"node ending where it starts", H, node_at(H - 16, 0x7fff, 0), nullptr},
        {"indirect data inside", D, indirect(0x7fff, D + 0x1000, 0x1000), "Destination overlaps setup_data"},
        {"indirect node naming an indirect type", D, indirect(SETUP_DATA_INDIRECT, D + 0x1000, 0x1000), nullptr},
    };
    for (const auto &c : cases) {
        SetUp();
        m.reset();
        m.set_cmdline("");
        c.set(m);
        // "boot_params inside": the 2 MiB-aligned destination around the block.
        g_place.set_output = c.output ? c.output : pa(m.bp) & ~0x1fffffull;
        if (c.message) {
            EXPECT_TRUE(run_to_halt()) << c.what;
            EXPECT_EQ(m.serial, fatal(c.message)) << c.what;
            EXPECT_FALSE(g_unpack.made) << c.what;
        } else {
            EXPECT_FALSE(run_to_halt()) << c.what;
            EXPECT_TRUE(g_unpack.made) << c.what;
        }
    }
    munmap(block, 0x400000);
}

// An initrd that the loader put where the decompressor already moved itself
// (from its payload to head output + init_size) is damaged: the boot stops
// there, wherever the placement would have put the kernel.
TEST_F(Extract, InitrdUnderTheRunningImageStopsTheBoot)
{
    const u64 payload = (u64)(uintptr_t)kernel_payload;
    ASSERT_LT(payload, head_output);
    const u64 window_end = head_output + 0x100000;
    const struct {
        const char *what;
        u64 at, size;
        bool refused;
    } cases[] = {
        {"at the head output", head_output, 0x1000, true},
        {"across the payload's start", payload - 0x10, 0x20, true},
        {"ending at the payload", payload - 0x1000, 0x1000, false},
        {"starting at the window's end", window_end, 0x100000, false},
        {"across the window's end", window_end - 0x10, 0x100000, true},
    };
    for (const auto &c : cases) {
        SetUp();
        m.reset();
        m.set_cmdline("");
        m.bp->hdr.init_size = 0x100000;
        m.bp->hdr.ramdisk_image = (u32)c.at;
        m.bp->hdr.ramdisk_size = (u32)c.size;
        if (c.refused) {
            EXPECT_TRUE(run_to_halt()) << c.what;
            EXPECT_EQ(m.serial, fatal("The initrd lies where the decompressor moved itself: it is damaged"))
                << c.what;
            EXPECT_FALSE(g_place.made) << c.what;
        } else {
            EXPECT_FALSE(run_to_halt()) << c.what;
            EXPECT_TRUE(g_unpack.made) << c.what;
        }
    }
}

TEST_F(Extract, MemoryEncryptionRequestFollowsTheOrderOfTheTwoWords)
{
    const struct {
        const char *line; // null: no command line
        bool set;
    } cases[] = {
        {"mem_encrypt=off mem_encrypt=on", true},
        {"mem_encrypt=on mem_encrypt=off", false},
        {"mem_encrypt=on", true},
        {"quiet mem_encrypt=off", false},
        {"mem_encrypt=onx", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto &c : cases) {
        m.reset();
        SetUp();
        if (c.line)
            m.set_cmdline(c.line);
        else
            m.bp->hdr.cmd_line_ptr = 0;
        m.bp->hdr.xloadflags = XLF_KERNEL_64;
        run();
        EXPECT_EQ(m.bp->hdr.xloadflags, XLF_KERNEL_64 | (c.set ? XLF_ENCRYPT_MEMORY : 0))
            << (c.line ? c.line : "(none)");
    }
}

TEST_F(Extract, SanitizeKeepsTheListedMembersOnly)
{
    // Every byte set, then the sentinel: what survives is exactly the list.
    memset(m.bp, 0x5a, sizeof(*m.bp));
    m.bp->sentinel = 0xff;
    sanitize_boot_params(m.bp);
    // The kept ranges {start, length}, written out by hand: screen_info,
    // apm_bios_info, tboot_addr, ist_info, hd0_info, hd1_info,
    // sys_desc_table, olpc_ofw_header, efi_info, alt_mem_k, scratch,
    // e820_entries, eddbuf_entries, edd_mbr_sig_buf_entries,
    // edd_mbr_sig_buffer, secure_boot, hdr, e820_table, eddbuf,
    // cc_blob_address.
    const struct {
        u32 start, len;
    } keep[] = {
        {0x000, 0x40}, {0x040, 0x14}, {0x058, 0x8},  {0x060, 0x10},  {0x080, 0x10},
        {0x090, 0x10}, {0x0a0, 0x10}, {0x0b0, 0x10}, {0x1c0, 0x20},  {0x1e0, 0x4},
        {0x1e4, 0x4},  {0x1e8, 0x1},  {0x1e9, 0x1},  {0x1ea, 0x1},   {0x290, 0x40},
        {0x1ec, 0x1},  {0x1f1, 0x7b}, {0x2d0, 0xa00}, {0xd00, 0x1ec}, {0x13c, 0x4},
    };
    std::vector<bool> kept(4096, false);
    for (const auto &k : keep)
        for (u32 i = 0; i < k.len; i++)
            kept[k.start + i] = true;
    const uint8_t *b = (const uint8_t *)m.bp;
    for (int i = 0; i < 4096; i++)
        ASSERT_EQ(b[i], kept[i] ? 0x5a : 0) << "offset 0x" << std::hex << i;
    EXPECT_EQ(m.bp->sentinel, 0);
    EXPECT_EQ(m.bp->acpi_rsdp_addr, 0u);
    EXPECT_EQ(m.bp->ext_cmd_line_ptr, 0u);
    EXPECT_EQ(m.bp->ext_ramdisk_image, 0u);
    EXPECT_EQ(m.bp->ext_ramdisk_size, 0u);
    EXPECT_EQ(m.bp->kbd_status, 0u);
    EXPECT_EQ(m.bp->efi_info.efi_systab, 0x5a5a5a5au);
    EXPECT_EQ(m.bp->hdr.setup_data, 0x5a5a5a5a5a5a5a5aull);
    EXPECT_EQ(m.bp->e820_table[127].type, 0x5a5a5a5au);

    memset(m.bp, 0x5a, sizeof(*m.bp));
    m.bp->sentinel = 0;
    sanitize_boot_params(m.bp);
    for (int i = 0; i < 4096; i++)
        ASSERT_EQ(b[i], i == 0x1ef ? 0 : 0x5a);
}

TEST_F(Extract, CommandLineAbove4GiBIsReadBeforeTheSanitizeClearsItsHighHalf)
{
    // A command line at an address above 4 GiB.
    void *high = mmap((void *)0x7f0000000000ull, 4096, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(high, MAP_FAILED);
    ASSERT_GE((u64)(uintptr_t)high, 1ull << 32);
    strcpy((char *)high, "mem_encrypt=on");
    u64 line = (u64)(uintptr_t)high;
    m.bp->hdr.cmd_line_ptr = (u32)line;
    m.bp->ext_cmd_line_ptr = (u32)(line >> 32);
    m.bp->sentinel = 0xff;
    m.bp->acpi_rsdp_addr = 0x1234;
    run();
    EXPECT_TRUE(m.bp->hdr.xloadflags & XLF_ENCRYPT_MEMORY);
    EXPECT_EQ(m.bp->ext_cmd_line_ptr, 0u);
    EXPECT_EQ(m.bp->acpi_rsdp_addr, 0u); // cleared, then nothing found
    munmap(high, 4096);
}

TEST_F(Extract, ConsoleStateFromScreenInfo)
{
    const struct {
        uint8_t mode;
        u64 memory;
        int crtc;
    } cases[] = {{7, 0xb0000, 0x3b4}, {3, 0xb8000, 0x3d4}};
    for (const auto &c : cases) {
        m.reset();
        SetUp();
        m.bp->screen_info.orig_video_mode = c.mode;
        m.bp->screen_info.orig_video_lines = 25;
        m.bp->screen_info.orig_video_cols = 80;
        run(); // prints nothing, so no text cell is written
        EXPECT_EQ((u64)(uintptr_t)vga_text_memory, c.memory);
        EXPECT_EQ(vga_crtc_port, c.crtc);
        EXPECT_EQ(vga_lines, 25);
        EXPECT_EQ(vga_columns, 80);
        vga_lines = vga_columns = 0;
    }
}

TEST_F(Extract, SevEsTurnsVgaOutputOff)
{
    sev_status_word = 2;
    m.bp->screen_info.orig_video_mode = 3;
    m.bp->screen_info.orig_video_lines = 25;
    m.bp->screen_info.orig_video_cols = 80;
    early_nmi_count = 1; // something is printed: it must not reach VGA memory
    run();
    sev_status_word = 0;
    EXPECT_EQ(vga_lines, 0);
    EXPECT_EQ(vga_columns, 0);
    EXPECT_EQ(m.serial, "Spurious early NMIs ignored: 1\n");
}

TEST_F(Extract, SpuriousNmisAreReportedAfterTheUnpackingAndTheBootGoesOn)
{
    early_nmi_count = 2;
    // Under SEV-ES every console write raises #VC: the report must be out
    // while the interrupt table is still loaded.
    fake_cpu &cpu = the_fake_cpu();
    auto console = cpu.on_out;
    size_t lidts_at_first_write = ~size_t{0};
    cpu.on_out = [&](uint16_t port, uint32_t value, int width) {
        if (lidts_at_first_write == ~size_t{0})
            lidts_at_first_write = cpu.lidt_log.size();
        console(port, value, width);
    };
    EXPECT_EQ(run(), 0x140000000u + 0x972);
    EXPECT_EQ(m.serial, "Spurious early NMIs ignored: 2\n");
    EXPECT_EQ(lidts_at_first_write, 0u);
    EXPECT_EQ(cpu.lidt_log.size(), 1u);
}

TEST_F(Extract, EarlySerialConsoleIsSetUpFromTheCommandLine)
{
    early_serial_base = 0;
    m.set_cmdline("earlyprintk=serial,0x2f8,115200");
    run();
    EXPECT_EQ(early_serial_base, 0x2f8);
    early_serial_base = 0x3f8;
}

} // namespace
