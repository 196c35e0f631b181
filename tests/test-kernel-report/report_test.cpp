// The test kernel's report, driven on the host with a made-up boot_params
// and machine state: every required key appears, a consistent hand-off
// passes, and each inconsistency fails with its own reason.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_cpu.h"
#include "tests/test-kernel/tk_layout.h"
#include "tests/test-kernel/tk_probes.h"
#include "tests/test-kernel/tk_report.h"

namespace {

constexpr uint64_t KERNEL_PHYS = 0x1000000;
constexpr uint64_t FOOTPRINT = 0xa12000;

struct report_run {
    std::string text;
    int verdict;
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        std::string l;
        while (std::getline(in, l)) {
            if (!l.empty() && l.back() == '\r')
                l.pop_back();
            out.push_back(l);
        }
        return out;
    }
    bool has(const std::string &line) const
    {
        for (const auto &l : lines())
            if (l == line)
                return true;
        return false;
    }
    std::string last() const { return lines().empty() ? "" : lines().back(); }
};

// A hand-off as a loader would leave it: memory table with the kernel in
// RAM, a command line, an initial RAM disk, 2 MiB relocation delta.
struct handoff {
    std::unique_ptr<boot_params> bp = std::make_unique<boot_params>();
    tk_machine m = {};
    std::string cmdline = "console=ttyS0 tk.probe=1";
    std::vector<uint8_t> initrd = std::vector<uint8_t>(5000);

    handoff()
    {
        std::memset(bp.get(), 0, sizeof(*bp));
        bp->hdr.type_of_loader = 0x72;
        bp->e820_entries = 2;
        bp->e820_table[0] = {0, 0x9fc00, E820_TYPE_RAM};
        bp->e820_table[1] = {0x100000, 0x1ff00000, E820_TYPE_RAM};
        for (size_t i = 0; i < initrd.size(); i++)
            initrd[i] = (uint8_t)(i * 7);
        m.boot_params = (uint64_t)(uintptr_t)bp.get();
        m.phys = KERNEL_PHYS;
        m.footprint = FOOTPRINT;
        for (auto &d : m.deltas)
            d = 0x200000;
        m.rodata_placed = m.data_placed = true;
    }

    report_run run()
    {
        uint64_t c = (uint64_t)(uintptr_t)cmdline.c_str();
        bp->hdr.cmd_line_ptr = (uint32_t)c;
        bp->ext_cmd_line_ptr = (uint32_t)(c >> 32);
        if (!initrd.empty() && bp->hdr.ramdisk_size == 0 && bp->ext_ramdisk_size == 0) {
            uint64_t a = (uint64_t)(uintptr_t)initrd.data();
            bp->hdr.ramdisk_image = (uint32_t)a;
            bp->ext_ramdisk_image = (uint32_t)(a >> 32);
            bp->hdr.ramdisk_size = (uint32_t)initrd.size();
            // The host buffer must count as RAM.
            bp->e820_table[bp->e820_entries++] = {a & ~0xfffull, 0x10000 + initrd.size(), E820_TYPE_RAM};
        }
        return run_raw(bp.get());
    }

    report_run run_raw(const boot_params *p)
    {
        fake_cpu_reset();
        report_run r;
        the_fake_cpu().on_out = [&](uint16_t port, uint32_t v, int) {
            if (port == TK_COM1)
                r.text.push_back((char)v);
        };
        r.verdict = tk_report(p, &m);
        the_fake_cpu().on_out = nullptr;
        return r;
    }
};

std::string hex(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", (unsigned long long)v);
    return b;
}

TEST(TestKernelReport, ConsistentHandOffPassesWithEveryKey)
{
    handoff h;
    report_run r = h.run();
    EXPECT_EQ(r.verdict, TK_EXIT_PASS);
    EXPECT_EQ(r.lines().front(), "TK begin");
    EXPECT_EQ(r.last(), "TK PASS");
    EXPECT_TRUE(r.has("TK loader=0x72"));
    EXPECT_TRUE(r.has("TK cmdline=console=ttyS0 tk.probe=1"));
    EXPECT_TRUE(r.has("TK e820=0x3"));
    EXPECT_TRUE(r.has("TK e820.0x1=0x100000,0x1ff00000,0x1"));
    EXPECT_TRUE(r.has("TK efi=none"));
    EXPECT_TRUE(r.has("TK phys=0x1000000"));
    EXPECT_TRUE(r.has("TK delta=0x200000"));
    EXPECT_TRUE(r.has("TK virt=0xffffffff81200000"));
    uint32_t crc = (uint32_t)crc32(0, h.initrd.data(), (uInt)h.initrd.size());
    EXPECT_TRUE(r.has("TK initrd=" + hex((uint64_t)(uintptr_t)h.initrd.data()) + ",0x1388," + hex(crc)));
    EXPECT_TRUE(r.has("TK secure_boot=0x0"));
    EXPECT_TRUE(r.has("TK la57=0"));
    for (const char *key : {"screen=", "acpi_rsdp=", "cc_blob=", "setup_data=", "boot_params=", "loadflags="})
        EXPECT_NE(r.text.find(std::string("TK ") + key), std::string::npos) << key;
}

TEST(TestKernelReport, SetupHeaderAndEddRecordsOfABiosBoot)
{
    handoff h;
    h.bp->hdr.setup_sects = 0x1f;
    h.bp->hdr.root_flags = 0x0201;
    h.bp->eddbuf_entries = 1;
    h.bp->edd_mbr_sig_buf_entries = 2;
    h.bp->edd_mbr_sig_buffer[0] = 0x1234;
    h.bp->edd_mbr_sig_buffer[1] = 0xdeadbeef;
    h.bp->edd_mbr_sig_buffer[2] = 0x5555;  // past the counted slots
    report_run r = h.run();
    EXPECT_EQ(r.last(), "TK PASS");
    EXPECT_TRUE(r.has("TK edd=0x1,0x2"));
    EXPECT_TRUE(r.has("TK edd.sig=0x1234,0xdeadbeef"));
    size_t at = r.text.find("TK hdr=");
    ASSERT_NE(at, std::string::npos);
    std::string line = r.text.substr(at + 7, r.text.find('\n', at) - at - 7);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    EXPECT_EQ(line.size(), 2 * sizeof(setup_header));
    EXPECT_EQ(line.substr(0, 6), "1f0102");
}

TEST(TestKernelReport, EfiHandOffAndNoInitrd)
{
    handoff h;
    h.initrd.clear();
    h.bp->efi_info = {LOADER_SIG_EFI64, 0x7f000000, 48, 1, 0x7e000000, 48 * 30, 0, 0};
    h.bp->secure_boot = 3;
    h.m.la57 = true;
    report_run r = h.run();
    EXPECT_EQ(r.last(), "TK PASS");
    EXPECT_TRUE(r.has("TK efi=EL64"));
    EXPECT_TRUE(r.has("TK efi.memmap=0x7e000000,0x5a0,0x30,0x1"));
    EXPECT_TRUE(r.has("TK initrd=none"));
    EXPECT_TRUE(r.has("TK secure_boot=0x3"));
    EXPECT_TRUE(r.has("TK la57=1"));
}

// The kernel lists the EFI memory map it was handed, descriptor by
// descriptor at the firmware's stride (here 48 bytes, wider than the record).
TEST(TestKernelReport, EfiMemoryMapListed)
{
    handoff h;
    h.m.efi_map_readable = true;
    std::vector<uint8_t> map(3 * 48, 0xee);
    struct row { uint32_t type; uint64_t phys, pages, attr; };
    const row rows[] = {{7, 0, 0xa0, 0xf}, {2, 0x100000, 0x1000, 0x8000000000000000ull}, {11, 0xffc00000, 0x400, 1}};
    for (int i = 0; i < 3; i++) {
        std::memcpy(&map[i * 48], &rows[i].type, 4);
        std::memcpy(&map[i * 48 + 8], &rows[i].phys, 8);
        std::memcpy(&map[i * 48 + 24], &rows[i].pages, 8);
        std::memcpy(&map[i * 48 + 32], &rows[i].attr, 8);
    }
    uint64_t at = (uint64_t)(uintptr_t)map.data();
    h.bp->efi_info = {LOADER_SIG_EFI64, 0x7f000000, 48, 1, (uint32_t)at, 3 * 48, 0, (uint32_t)(at >> 32)};
    report_run r = h.run();
    EXPECT_EQ(r.last(), "TK PASS");
    EXPECT_TRUE(r.has("TK efi.md=0x3"));
    EXPECT_TRUE(r.has("TK efi.md.0x0=0x7,0x0,0xa0,0xf"));
    EXPECT_TRUE(r.has("TK efi.md.0x1=0x2,0x100000,0x1000,0x8000000000000000"));
    EXPECT_TRUE(r.has("TK efi.md.0x2=0xb,0xffc00000,0x400,0x1"));
    EXPECT_FALSE(r.has("TK efi.md.0x3=0xeeeeeeee,0xeeeeeeeeeeeeeeee,0xeeeeeeeeeeeeeeee,0xeeeeeeeeeeeeeeee"));
}

TEST(TestKernelReport, ProbeDeltasFromRelocatedFields)
{
    tk_probe_links l = {0xffffffff81000040ull, 0xffffffff81400010ull, 0xffffffff81000040ull,
                        0xffffffff81400010ull, 0xffffffff81400030ull};
    const uint64_t delta = 0x2600000;
    tk_probe_fields f = {};
    f.abs64_a = l.target_a + delta;
    f.abs64_b = l.target_b + delta;
    f.abs32 = (uint32_t)(l.target_32 - TK_MAP_BASE + delta);
    f.abs32s = (uint32_t)(l.target_32s + delta);
    f.inv32 = (uint32_t)(TK_FIXED_POINT - l.inv32_field - delta);
    s64 out[TK_PROBE_KINDS];
    tk_probe_deltas(&f, &l, out);
    for (s64 d : out)
        EXPECT_EQ(d, (s64)delta);
}

struct inconsistency {
    const char *name;
    std::function<void(handoff &)> edit;
    const char *reason;
};

void PrintTo(const inconsistency &i, std::ostream *os)
{
    *os << i.name;
}

class TestKernelFails : public ::testing::TestWithParam<inconsistency> {};

TEST_P(TestKernelFails, WithItsReason)
{
    handoff h;
    GetParam().edit(h);
    report_run r = h.run();
    EXPECT_EQ(r.verdict, TK_EXIT_FAIL);
    EXPECT_EQ(r.last().rfind("TK FAIL ", 0), 0u) << r.last();
    EXPECT_NE(r.last().find(GetParam().reason), std::string::npos) << r.last();
}

const inconsistency inconsistencies[] = {
    {"ProbesDisagree", [](handoff &h) { h.m.deltas[4] = 0; }, "relocation probes disagree"},
    {"DeltaNotMultipleOf2M", [](handoff &h) { for (auto &d : h.m.deltas) d = 0x201000; },
     "relocation delta not a multiple of 2 MiB"},
    {"VirtualBeyondMapping", [](handoff &h) { for (auto &d : h.m.deltas) d = 0x3f000000; },
     "virtual placement outside the kernel mapping"},
    {"PhysMisaligned", [](handoff &h) { h.m.phys = 0x1100000; }, "physical address not 2 MiB-aligned"},
    {"KernelNotInRam", [](handoff &h) { h.bp->e820_table[1].type = E820_TYPE_RESERVED; },
     "kernel not inside RAM of the memory table"},
    {"EmptyMemoryTable", [](handoff &h) { h.bp->e820_entries = 0; h.initrd.clear(); }, "empty memory table"},
    {"SegmentsNotPlaced", [](handoff &h) { h.m.data_placed = false; },
     "segments not placed by their physical addresses"},
    {"EfiWithoutSystemTable",
     [](handoff &h) { h.bp->efi_info = {LOADER_SIG_EFI32, 0, 48, 1, 0x7e000000, 480, 0, 0}; },
     "efi_info without a system table"},
    {"EfiMemoryMapRagged",
     [](handoff &h) { h.bp->efi_info = {LOADER_SIG_EFI64, 0x7f000000, 48, 1, 0x7e000000, 500, 0, 0}; },
     "efi_info memory map inconsistent"},
    {"InitrdOverlapsKernel",
     [](handoff &h) {
         h.initrd.clear();
         h.bp->hdr.ramdisk_image = 0x1100000;
         h.bp->hdr.ramdisk_size = 0x1000;
     },
     "initrd overlaps the kernel"},
    {"InitrdSizeWithoutAddress",
     [](handoff &h) {
         h.initrd.clear();
         h.bp->hdr.ramdisk_size = 0x1000;
     },
     "initrd size without an address"},
    {"CommandLineUnterminated", [](handoff &h) { h.cmdline = std::string(3000, 'x'); },
     "command line not terminated within 2048 bytes"},
    {"SecureBootOutOfRange", [](handoff &h) { h.bp->secure_boot = 4; }, "secure_boot value above 3"},
    {"FrameBufferWithoutBase",
     [](handoff &h) {
         h.bp->screen_info.orig_video_isVGA = SCREEN_TYPE_EFI_FB;
         h.bp->screen_info.lfb_width = 800;
     },
     "frame buffer record inconsistent"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TestKernelFails, ::testing::ValuesIn(inconsistencies),
                         [](const ::testing::TestParamInfo<inconsistency> &i) { return std::string(i.param.name); });

TEST(TestKernelReport, NoBootParams)
{
    handoff h;
    h.m.boot_params = 0;
    report_run r = h.run_raw(nullptr);
    EXPECT_EQ(r.verdict, TK_EXIT_FAIL);
    EXPECT_EQ(r.last(), "TK FAIL no boot_params");
}

} // namespace
