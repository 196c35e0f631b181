// The BIOS probes against scripted BIOS replies: E820h, E801h, 88h, the
// keyboard and IST queries, and the EDD probe with MBR signatures.
#include <vector>

#include "setup/bios_probes.h"
#include "setup/realmode_main.h"
#include "setup_fixture.h"

namespace {

class SetupProbes : public SetupTest {
protected:
    // An E820h BIOS over `map`; `bytes` bytes of each record are written.
    void e820_bios(std::vector<boot_e820_entry> map, int carry_at = -1, int no_smap_at = -1,
                   std::vector<int> bytes = {})
    {
        bios().services[0x15] = [=](bios_regs &r) {
            if (r.eax != 0xe820)
                return false;
            u32 i = r.ebx;
            EXPECT_EQ(r.ecx, 20u);
            EXPECT_EQ(r.edx, 0x534d4150u);
            if ((int)i == carry_at) {
                r.eflags |= X86_EFLAGS_CF;
                return true;
            }
            int n = i < bytes.size() ? bytes[i] : 20;
            memcpy(fake_bios_pointer(r.es, r.di), &map[i], n);
            r.ecx = n;
            r.eax = (int)i == no_smap_at ? 0 : 0x534d4150;
            r.ebx = i + 1 < map.size() ? i + 1 : 0;
            r.eflags &= ~X86_EFLAGS_CF;
            return true;
        };
    }
    static std::vector<boot_e820_entry> records(int n)
    {
        std::vector<boot_e820_entry> v;
        for (int i = 0; i < n; i++)
            v.push_back({(u64)i << 20, 0x1000u + i, (u32)(1 + i % 4)});
        return v;
    }
};

TEST_F(SetupProbes, E820StoresRecordsAsReturned)
{
    e820_bios(records(5));
    bios_e820_detect();
    ASSERT_EQ(boot_params.e820_entries, 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(boot_params.e820_table[i].addr, (u64)i << 20);
        EXPECT_EQ(boot_params.e820_table[i].type, (u32)(1 + i % 4));
    }
    // Carry preset, interrupts off on every call.
    for (auto &c : bios().calls)
        EXPECT_EQ(c.second.eflags, X86_EFLAGS_CF);
}

TEST_F(SetupProbes, E820StopsAt128Records)
{
    e820_bios(records(130));
    bios_e820_detect();
    EXPECT_EQ(boot_params.e820_entries, 128);
    EXPECT_EQ(fake_bios_count(0x15), 128);
    EXPECT_EQ(boot_params.e820_table[127].addr, (u64)127 << 20);
}

TEST_F(SetupProbes, E820CarryKeepsEarlierRecordsMissingSignatureDropsAll)
{
    e820_bios(records(5), 3);
    bios_e820_detect();
    EXPECT_EQ(boot_params.e820_entries, 3);

    SetUp();
    e820_bios(records(5), -1, 2);
    bios_e820_detect();
    EXPECT_EQ(boot_params.e820_entries, 0);
}

TEST_F(SetupProbes, E820ShortRecordDoesNotInheritThePreviousTail)
{
    // The second record comes back with its first 8 bytes only.
    e820_bios(records(3), -1, -1, {20, 8, 20});
    bios_e820_detect();
    ASSERT_EQ(boot_params.e820_entries, 3);
    EXPECT_EQ(boot_params.e820_table[1].addr, (u64)1 << 20);
    EXPECT_EQ(boot_params.e820_table[1].size, 0u);
    EXPECT_EQ(boot_params.e820_table[1].type, 0u);
}

struct E801Case {
    bool carry;
    u16 ax, bx, cx, dx;
    u32 alt_mem_k;
};

TEST_F(SetupProbes, E801Replies)
{
    const E801Case cases[] = {
        {false, 0x3c00, 0x100, 0, 0, 0x7c00},   // 31 MiB
        {false, 0x3c01, 0x100, 0, 0, 0},        // above 15 MiB: nothing stored
        {false, 0x1000, 0x100, 0, 0, 0x1000},   // hole below 16 MiB: AX only
        {false, 0, 0, 0x3c00, 0x200, 0xbc00},   // CX and DX replace AX and BX
        {true, 0x3c00, 0x100, 0, 0, 0},         // failed
    };
    for (const auto &c : cases) {
        SetUp();
        bios().services[0x15] = [c](bios_regs &r) {
            if (r.ax != 0xe801)
                return false;
            r.ax = c.ax;
            r.bx = c.bx;
            r.cx = c.cx;
            r.dx = c.dx;
            if (!c.carry)
                r.eflags &= ~X86_EFLAGS_CF;
            return true;
        };
        bios_e801_detect();
        EXPECT_EQ(boot_params.alt_mem_k, c.alt_mem_k) << std::hex << c.ax << " " << c.cx;
    }
}

TEST_F(SetupProbes, Int88StoresAxWhateverTheCarry)
{
    bios().services[0x15] = [](bios_regs &r) {
        if (r.ah != 0x88)
            return false;
        r.ax = 0xfc00;
        return true;  // carry left set
    };
    bios_88_detect();
    EXPECT_EQ(boot_params.screen_info.ext_mem_k, 0xfc00);
}

TEST_F(SetupProbes, KeyboardAndIst)
{
    bios().services[0x16] = [](bios_regs &r) {
        if (r.ah == 0x02)
            r.al = 0x20;
        return r.ah == 0x02;
    };
    bios().services[0x15] = [](bios_regs &r) {
        if (r.ax != 0xe980)
            return false;
        EXPECT_EQ(r.edx, 0x47534943u);
        r.eax = 0x11;
        r.ebx = 0x22;
        r.ecx = 0x33;
        r.edx = 0x44;
        return true;
    };
    keyboard_setup();
    EXPECT_EQ(boot_params.kbd_status, 0x20);
    EXPECT_EQ(bios().calls.back().second.ax, 0x0305);
    EXPECT_EQ(bios().calls.back().second.bx, 0);

    cpu_feature_words.level = 5;
    ist_query();
    EXPECT_EQ(boot_params.ist_info.signature, 0u);
    cpu_feature_words.level = 64;
    ist_query();
    EXPECT_EQ(boot_params.ist_info.signature, 0x11u);
    EXPECT_EQ(boot_params.ist_info.command, 0x22u);
    EXPECT_EQ(boot_params.ist_info.event, 0x33u);
    EXPECT_EQ(boot_params.ist_info.perf_level, 0x44u);
}

// A scripted disk for INT 13h.
struct disk {
    u8 version = 0x30;
    u16 bytes_per_sector = 512;
    u32 mbr_sig = 0;
    bool boot_sig = true;
    bool read_fails = false;
};

class SetupEdd : public SetupProbes {
protected:
    void SetUp() override
    {
        SetupProbes::SetUp();
        bios().ds = 0x1000;
        boot_params.hdr.loadflags = LOADFLAG_HEAP_VALID;
        boot_params.hdr.heap_end_ptr = 0xfe00;
        heap_end = 0xfbf0;
        place_cmdline(0x20000, "");
        disks.clear();
        buffers.clear();
        first_drive_reads.clear();
        bios().services[0x13] = [this](bios_regs &r) { return int13(r); };
    }
    bool int13(bios_regs &r)
    {
        if (r.ah == 0x02) {
            buffers.push_back({(u16)r.es, (u16)r.bx});
            if (r.dl == 0x80)
                first_drive_reads.push_back(r.bx);
        }
        auto it = disks.find(r.dl);
        if (it == disks.end())
            return true;  // carry stays set
        const disk &d = it->second;
        switch (r.ah) {
        case 0x41:
            EXPECT_EQ(r.bx, 0x55aa);
            r.bx = 0xaa55;
            r.ah = d.version;
            r.cx = 0x0007;
            r.eflags &= ~X86_EFLAGS_CF;
            return true;
        case 0x48: {
            auto *p = (edd_device_params *)fake_bios_pointer(r.ds, r.si);
            EXPECT_EQ(p->length, 74);
            p->bytes_per_sector = d.bytes_per_sector;
            p->number_of_sectors = 0x10000;
            r.eflags &= ~X86_EFLAGS_CF;
            return true;
        }
        case 0x08:
            r.ch = 0xfe;  // cylinder bits 0-7
            r.cl = 0xff;                 // cylinder bits 8-9 = 3, sectors 63
            r.dh = 0x0f;
            r.eflags &= ~X86_EFLAGS_CF;
            return true;
        case 0x02: {
            EXPECT_EQ(r.ax, 0x0201);
            EXPECT_EQ(r.cx, 1);
            EXPECT_EQ(r.dh, 0);
            if (d.read_fails)
                return true;
            u8 *buf = (u8 *)fake_bios_pointer(r.es, r.bx);
            memset(buf, 0xee, d.bytes_per_sector ? d.bytes_per_sector : 512);
            memcpy(buf + 440, &d.mbr_sig, 4);
            buf[510] = d.boot_sig ? 0x55 : 0;
            buf[511] = d.boot_sig ? 0xaa : 0;
            r.eflags &= ~X86_EFLAGS_CF;
            return true;
        }
        }
        return true;
    }
    std::map<u8, disk> disks;
    std::vector<std::pair<u16, u16>> buffers;  // ES:BX of every sector read, any drive
    std::vector<u16> first_drive_reads;        // BX of drive 0x80's reads
};

TEST_F(SetupEdd, RecordsAndSignatures)
{
    disks[0x80] = disk{0x30, 512, 0x12345678, true};
    disks[0x81] = disk{0x21, 512, 0xcafef00d, false};
    edd_drive_probe();
    EXPECT_EQ(screen(), "Probing EDD (edd=off to disable)... ok\n");
    ASSERT_EQ(boot_params.eddbuf_entries, 2);
    const edd_info &e = boot_params.eddbuf[0];
    EXPECT_EQ(e.device, 0x80);
    EXPECT_EQ(e.version, 0x30);
    EXPECT_EQ(e.interface_support, 7);
    EXPECT_EQ(e.legacy_max_cylinder, 0xfe + (3 << 8));
    EXPECT_EQ(e.legacy_max_head, 0x0f);
    EXPECT_EQ(e.legacy_sectors_per_track, 0x3f);
    EXPECT_EQ(e.params.number_of_sectors, 0x10000u);
    EXPECT_EQ(boot_params.eddbuf[1].device, 0x81);
    EXPECT_EQ(boot_params.edd_mbr_sig_buffer[0], 0x12345678u);
    EXPECT_EQ(boot_params.edd_mbr_sig_buffer[1], 0xcafef00du);  // stored without the boot signature
    EXPECT_EQ(boot_params.edd_mbr_sig_buf_entries, 1);
    // Every drive number is asked; the buffer starts at the heap.
    EXPECT_EQ(fake_bios_count(0x13, 0x41), 16);
    ASSERT_EQ(buffers.size(), 16u);
    EXPECT_EQ(buffers[0], std::make_pair((u16)0x1000, (u16)0x5c00));
}

struct EddOptionCase {
    const char *cmdline;
    bool message;
    int records;
    int reads;
};

TEST_F(SetupEdd, OptionValues)
{
    const EddOptionCase cases[] = {
        {"edd=off", false, 0, 0},
        {"edd=skipmbr", true, 1, 0},
        {"edd=skip", true, 1, 0},
        {"edd=on", true, 1, 16},
        {"edd=skipmbrx", true, 1, 0},  // cut to the 7 bytes the buffer keeps: "skipmbr"
        {"quiet", false, 1, 16},
        {"edd=off quiet", false, 0, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        disks[0x80] = disk{};
        place_cmdline(0x20000, c.cmdline);
        edd_drive_probe();
        EXPECT_EQ(screen() == "Probing EDD (edd=off to disable)... ok\n", c.message) << c.cmdline;
        EXPECT_EQ(boot_params.eddbuf_entries, c.records) << c.cmdline;
        EXPECT_EQ((int)buffers.size(), c.reads) << c.cmdline;
        if (!c.records && !c.reads)
            EXPECT_EQ(fake_bios_count(0x13), 0) << c.cmdline;
    }
}

TEST_F(SetupEdd, SixRecordsKeptSignaturesForAll)
{
    for (int d = 0; d < 7; d++)
        disks[(u8)(0x80 + d)] = disk{0x30, 512, 0x100u + d, true};
    edd_drive_probe();
    EXPECT_EQ(boot_params.eddbuf_entries, 6);
    EXPECT_EQ(boot_params.eddbuf[5].device, 0x85);
    EXPECT_EQ(boot_params.edd_mbr_sig_buffer[6], 0x106u);
    EXPECT_EQ(boot_params.edd_mbr_sig_buf_entries, 7);
}

TEST_F(SetupEdd, SectorBufferBounds)
{
    // The setup segment is 0x1000, so a 512-byte buffer lies at 0x5c00
    // (the first 512-byte boundary at or above SETUP_END) and ends at 0x5e00.
    struct Case {
        const char *what;
        u8 loadflags;
        u16 heap_end_ptr;
        u32 heap;
        u16 bytes_per_sector;
        bool read;
    } cases[] = {
        {"no heap", 0, 0xfe00, 0xfbf0, 512, false},
        {"512-byte sector in the heap", LOADFLAG_HEAP_VALID, 0xfe00, 0xfbf0, 512, true},
        {"sector size below 512 refused", LOADFLAG_HEAP_VALID, 0xfe00, 0xfbf0, 256, false},
        {"tiny sector size refused", LOADFLAG_HEAP_VALID, 0xfe00, 0xfbf0, 2, false},
        {"4 KiB sector fits", LOADFLAG_HEAP_VALID, 0xfe00, 0xfbf0, 4096, true},
        // heap_end_ptr (0xfe00) would let it pass; the heap's real end does not.
        {"4 KiB sector past the heap's end", LOADFLAG_HEAP_VALID, 0xfe00, 0x6800, 4096, false},
        {"32 KiB sector past the heap's end", LOADFLAG_HEAP_VALID, 0xfe00, 0xfbf0, 0x8000, false},
        // The heap (heap_end_ptr + 0x200) would hold it; heap_end_ptr itself does not.
        {"buffer ending past heap_end_ptr", LOADFLAG_HEAP_VALID, 0x5c00, 0x5e00, 512, false},
        {"buffer ending at heap_end_ptr", LOADFLAG_HEAP_VALID, 0x5e00, 0x6000, 512, true},
    };
    for (const auto &c : cases) {
        SetUp();
        boot_params.hdr.loadflags = c.loadflags;
        boot_params.hdr.heap_end_ptr = c.heap_end_ptr;
        heap_end = c.heap;
        disks[0x80] = disk{0x30, c.bytes_per_sector, 0xabcd0123, true};
        edd_drive_probe();
        EXPECT_EQ(first_drive_reads.size(), c.read ? 1u : 0u) << c.what;
        EXPECT_EQ(boot_params.edd_mbr_sig_buffer[0] == 0xabcd0123u, c.read) << c.what;
        if (!first_drive_reads.empty()) {
            u32 off = first_drive_reads[0];
            u32 size = c.bytes_per_sector;
            EXPECT_EQ((0x10000u + off) % size, 0u) << c.what;
            EXPECT_GE(off, SETUP_END) << c.what;
            EXPECT_LE(off + size, heap_end) << c.what;
            EXPECT_LE(off + size, c.heap_end_ptr) << c.what;
        }
    }
}

TEST_F(SetupEdd, FailedReadLeavesTheSlot)
{
    disks[0x80] = disk{0x30, 512, 0x1111, true, true};
    edd_drive_probe();
    EXPECT_EQ(boot_params.edd_mbr_sig_buffer[0], 0u);
    EXPECT_EQ(boot_params.edd_mbr_sig_buf_entries, 0);
}

}  // namespace

namespace {

class SetupKeyboard : public SetupTest {};

TEST_F(SetupKeyboard, KeyWithTimeoutEndsAfterThirtySecondChanges)
{
    int clock_reads = 0;
    bios().services[0x1a] = [&](bios_regs &r) {
        if (r.ah != 0x02)
            return false;
        r.dh = (u8)(clock_reads++ / 3);  // the seconds change every third read
        r.eflags &= ~X86_EFLAGS_CF;
        return true;
    };
    EXPECT_EQ(read_key_with_timeout(), 0);
    // Read 0 sets the start; the k-th change shows at read 3k: 91 reads.
    EXPECT_EQ(clock_reads, 1 + 30 * 3);
}

TEST_F(SetupKeyboard, KeyStrokeEndsTheWaitAndDrainEmptiesTheBuffer)
{
    int keys = 3;
    bios().services[0x16] = [&](bios_regs &r) {
        if (r.ah == 0x01) {
            if (keys > 0)
                r.eflags &= ~X86_EFLAGS_ZF;
            else
                r.eflags |= X86_EFLAGS_ZF;
            return true;
        }
        if (r.ah == 0x00) {
            r.ax = (u16)(0x1e00 | ('a' + --keys));
            return true;
        }
        return false;
    };
    EXPECT_EQ(read_key_with_timeout(), 'c');
    bios_drain_keyboard();
    EXPECT_EQ(keys, 0);
    EXPECT_EQ(bios_key_waiting(), 0);
}

}  // namespace
