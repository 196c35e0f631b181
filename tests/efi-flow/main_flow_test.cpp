// The main flow against the simulated firmware: one row per failure with its
// exact messages and exit, the mended exits, the order of the steps, and a
// whole boot up to the jump into the kernel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/cmdline_search.h"
#include "flow_support.h"

namespace {

FLOW_TEST_SUITE(MainFlow);

// Exit's status as the firmware receives it.
u64 as_passed(int width, efi_status_t s) { return width == 64 ? s : efi_narrow_status(s); }

struct failure_row {
    const char *name;
    std::function<void(fake_efi &)> arrange;
    std::vector<const char *> messages;
    efi_status_t status;
};

TEST_P(MainFlow, FailureRows)
{
    const char *STUB = EFI_MSG_STUB_FAILED;
    const failure_row rows[] = {
        {"LOADED_IMAGE handle", [](fake_efi &fw) { fw.fail(FAKE_BS_HANDLE_PROTOCOL, 1, EFI_UNSUPPORTED); },
         {EFI_MSG_LOADED_IMAGE}, EFI_UNSUPPORTED},
        {"boot_params page", [](fake_efi &fw) { fw.fail(FAKE_BS_ALLOCATE_PAGES, 1, EFI_OUT_OF_RESOURCES); },
         {}, EFI_OUT_OF_RESOURCES},
        {"command-line buffer", [](fake_efi &fw) { fw.fail(FAKE_BS_ALLOCATE_POOL, 1, EFI_DEVICE_ERROR); },
         {}, EFI_OUT_OF_RESOURCES},
        {"unsupported SEV-SNP features", [](fake_efi &) { g_flow.snp_bits = 0x40; },
         {"\x01" "3ERROR: Unsupported SEV-SNP features detected: 0x40\n"}, EFI_UNSUPPORTED},
        {"trampoline", [](fake_efi &) { g_flow.five_level = EFI_OUT_OF_RESOURCES; },
         {EFI_MSG_5LEVEL, STUB}, EFI_OUT_OF_RESOURCES},
        {"option parse", [](fake_efi &fw) { fw.fail(FAKE_BS_ALLOCATE_POOL, 2, EFI_OUT_OF_RESOURCES); },
         {EFI_MSG_PARSE_OPTIONS, STUB}, EFI_OUT_OF_RESOURCES},
        {"slot refused", [](fake_efi &fw) { fw.fail(FAKE_BS_ALLOCATE_PAGES, 2, EFI_NOT_FOUND); },
         {EFI_MSG_DECOMPRESS, STUB}, EFI_NOT_FOUND},
        {"slot map", [](fake_efi &fw) { fw.fail(FAKE_BS_GET_MEMORY_MAP, 1, EFI_SUCCESS); },
         {EFI_MSG_DECOMPRESS, STUB}, EFI_LOAD_ERROR},
        {"unpacker", [](fake_efi &) { g_flow.unpack_fails = true; },
         {"\x01" "4WARNING: Decompression failed: uncompression error\n", EFI_MSG_DECOMPRESS, STUB}, EFI_LOAD_ERROR},
        {"protection", [](fake_efi &fw) { fw.enable_memory_attribute(); fw.fail(FAKE_MEMATTR_SET, 1, EFI_ACCESS_DENIED); },
         {EFI_MSG_SET_RO, EFI_MSG_DECOMPRESS, STUB}, EFI_ACCESS_DENIED},
        {"initrd", [](fake_efi &) { g_flow.initrd_status = EFI_NOT_FOUND; },
         {"\x01" "3ERROR: Failed to load initrd: 0x800000000000000e\n", STUB}, EFI_NOT_FOUND},
        {"exit_boot private map", [](fake_efi &fw) { fw.fail(FAKE_BS_GET_MEMORY_MAP, 3, EFI_SUCCESS); },
         {EFI_MSG_EXIT_BOOT, STUB}, EFI_LOAD_ERROR},
        {"exit_boot table", [](fake_efi &fw) { fw.fail(FAKE_BS_INSTALL_CONFIGURATION_TABLE, 1, EFI_OUT_OF_RESOURCES); },
         {EFI_MSG_EXIT_BOOT, STUB}, EFI_OUT_OF_RESOURCES},
    };
    for (const failure_row &r : rows) {
        flow_reset();
        fake_efi fw(GetParam());
        fw.set_load_options(u"console=ttyS0");
        r.arrange(fw);
        fake_efi_outcome out = fw.run([&] { efi_image_entry(fw.image_handle(), fw.system_table()); });
        std::string want = flow_lines({});
        for (const char *m : r.messages)
            want += flow_lines({m});
        EXPECT_EQ(fw.console_text(), want) << r.name;
        EXPECT_TRUE(out.exited) << r.name;
        EXPECT_EQ(out.exit_status, as_passed(GetParam(), r.status)) << r.name;
        EXPECT_FALSE(g_flow.entered) << r.name;
        EXPECT_FALSE(fw.boot_services_exited) << r.name;
        // What the stub allocated for itself before failing is gone, except
        // boot_params and the command line, which the firmware reclaims.
        if (std::string(r.name) == "command-line buffer")
            EXPECT_TRUE(fw.live_pages.empty()) << "boot_params page released";
        if (std::string(r.name) == "unpacker")
            EXPECT_EQ(fw.live_pages.size(), 1u) << "slot released, boot_params kept";
    }
}

// ExitBootServices attempted: the console and Exit may be gone, so the exit
// halts without a word and without calling the firmware again.
TEST_P(MainFlow, FailureAfterExitBootServicesHalts)
{
    struct r {
        const char *name;
        std::vector<std::pair<unsigned, efi_status_t>> ebs;
    } rows[] = {
        {"stale key twice", {{1, EFI_INVALID_PARAMETER}, {2, EFI_INVALID_PARAMETER}}},
        {"other error", {{1, EFI_DEVICE_ERROR}}},
    };
    for (auto &t : rows) {
        flow_reset();
        fake_efi fw(GetParam());
        for (auto &f : t.ebs)
            fw.fail(FAKE_BS_EXIT_BOOT_SERVICES, f.first, f.second);
        fake_efi_outcome out = fw.run([&] { efi_image_entry(fw.image_handle(), fw.system_table()); });
        EXPECT_TRUE(out.halted) << t.name;
        EXPECT_FALSE(out.exited) << t.name;
        EXPECT_EQ(fw.count(FAKE_BS_EXIT), 0u) << t.name;
        EXPECT_EQ(fw.calls.back().service, FAKE_BS_EXIT_BOOT_SERVICES) << t.name;
        EXPECT_EQ(fw.console_text(), "") << t.name;
        EXPECT_FALSE(g_flow.entered) << t.name;
    }
}

// The conversion failing after ExitBootServices succeeded halts too: the
// private map is small (no extension), the final one needs 129 records.
TEST_P(MainFlow, ConversionFailureAfterExitHalts)
{
    fake_efi fw(GetParam(), 96ull << 20);
    g_flow.during_exit_preparation = [&] {
        for (unsigned i = 0; i < 140; i++)
            fw.add_region(i % 2 ? EFI_RESERVED_TYPE : EFI_ACPI_MEMORY_NVS, 0x100000000ull + i * 0x10000, 1);
    };
    fake_efi_outcome out = fw.run([&] { efi_image_entry(fw.image_handle(), fw.system_table()); });
    EXPECT_TRUE(fw.boot_services_exited);
    EXPECT_TRUE(out.halted);
    EXPECT_FALSE(out.exited);
    EXPECT_FALSE(g_flow.entered);
    EXPECT_EQ(fw.calls.back().service, FAKE_BS_EXIT_BOOT_SERVICES);
    EXPECT_EQ(fw.console_text(), "");
}

TEST_P(MainFlow, BadSystemTableSignatureIsNotUsed)
{
    for (bool pe : {true, false}) {
        flow_reset();
        fake_efi fw(GetParam());
        fw.corrupt_signature();
        boot_params *bp = flow_boot_params(fw, "");
        fake_efi_outcome out = fw.run([&] {
            if (pe)
                efi_image_entry(fw.image_handle(), fw.system_table());
            else
                efi_stub_entry(fw.image_handle(), fw.system_table(), bp);
        });
        EXPECT_TRUE(out.halted) << pe;
        EXPECT_FALSE(out.exited) << pe;
        EXPECT_TRUE(fw.calls.empty()) << "nothing called through a badly signed table";
    }
}

struct boot_run {
    fake_efi_outcome out;
    boot_params *bp;
};

boot_run boot(fake_efi &fw)
{
    boot_run r{};
    r.out = fw.run([&] { efi_image_entry(fw.image_handle(), fw.system_table()); });
    r.bp = g_flow.bp;
    return r;
}

TEST_P(MainFlow, WholeBootReachesTheKernel)
{
    fake_efi fw(GetParam(), 96ull << 20);
    fw.set_load_options(u"console=ttyS0 root=/dev/vda");
    fw.enable_rng({1, 2, 3, 4, 5, 6, 7, 8});
    fw.enable_memory_attribute();
    boot_run r = boot(fw);
    ASSERT_TRUE(g_flow.entered) << fw.console_text();
    ASSERT_NE(r.bp, nullptr);
    EXPECT_EQ(active_boot_params, r.bp);
    EXPECT_EQ(g_flow.entry, g_flow.unpack_output + g_flow.unpack_entry);
    EXPECT_EQ(g_flow.unpack_output % 0x200000, 0u);
    EXPECT_GE(g_flow.unpack_output, 0x1000000u);
    EXPECT_EQ(g_flow.unpack_virt % 0x200000, 0u);
    EXPECT_GE(g_flow.unpack_virt, 0x1000000u);
    boot_params *bp = r.bp;
    EXPECT_EQ(bp->hdr.type_of_loader, 0x21);
    EXPECT_EQ(bp->hdr.root_flags, 1);
    EXPECT_EQ(bp->hdr.vid_mode, 0xffff);
    EXPECT_EQ(bp->hdr.initrd_addr_max, 0x7fffffffu);
    EXPECT_TRUE(bp->hdr.loadflags & LOADFLAG_RANDOMIZED);
    EXPECT_STREQ((const char *)(uptr)boot_cmdline_address(), "console=ttyS0 root=/dev/vda");
    EXPECT_EQ(bp->secure_boot, 1);
    EXPECT_TRUE(fw.boot_services_exited);
    EXPECT_EQ(g_flow.calls_at_entry, fw.calls.size());
    EXPECT_EQ(fw.calls.back().service, FAKE_BS_EXIT_BOOT_SERVICES);
    EXPECT_EQ(fw.calls[fw.calls.size() - 2].service, FAKE_BS_GET_MEMORY_MAP);
    EXPECT_EQ(fw.console_text(), "");
    // The slot and its text protection.
    ASSERT_EQ(fw.attribute_calls.size(), 2u);
    EXPECT_EQ(fw.attribute_calls[0].base, g_flow.unpack_output);
    EXPECT_EQ(fw.attribute_calls[0].length, FLOW_TEXT);
    EXPECT_EQ(fw.live_pages.count(g_flow.unpack_output), 1u);
    EXPECT_EQ(fw.live_pages[g_flow.unpack_output].pages, FLOW_SLOT / 4096);
    EXPECT_EQ(fw.live_pages[g_flow.unpack_output].memory_type, EFI_LOADER_CODE);
    // The memory table matches the published final map.
    ASSERT_GT(bp->e820_entries, 0);
    u64 ram = 0;
    for (unsigned i = 0; i < bp->e820_entries; i++)
        if (bp->e820_table[i].type == E820_TYPE_RAM)
            ram += bp->e820_table[i].size;
    u64 efi_ram = 0;
    for (auto &d : fw.memory_map())
        if (d.type == 1 || d.type == 2 || d.type == 3 || d.type == 4 || d.type == 7)
            efi_ram += d.num_pages * 4096;
    EXPECT_EQ(ram, efi_ram);
    if (GetParam() == 32) {
        EXPECT_LT(g_flow.unpack_output + FLOW_SLOT, 0x100000000ull);
        EXPECT_LT((u64)(uptr)bp, 0x100000000ull);
    }
}

TEST_P(MainFlow, MemoryAbove4GiBServesOnly64BitFirmware)
{
    // Most of the free memory lies above 4 GiB, and the firmware hands out
    // its highest free pages first: 64-bit firmware gives the stub's blocks
    // from there; on 32-bit firmware every allocation of the stub, the
    // kernel's random slot included, stays below 4 GiB. Three boots with
    // different seeds: a slot chosen without the cap would lie above 4 GiB
    // in almost all of them.
    for (u8 k = 1; k <= 3; k++) {
        flow_reset();
        fake_efi fw(GetParam(), 96ull << 20);
        const u64 high = fw.add_high_memory(4ull << 30);
        ASSERT_GE(high, 1ull << 32);
        fw.set_load_options(u"console=ttyS0");
        fw.enable_rng({k, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
        boot_run r = boot(fw);
        ASSERT_TRUE(g_flow.entered) << fw.console_text();
        const u64 bp = (u64)(uptr)r.bp;
        if (GetParam() == 64) {
            EXPECT_GE(bp, high);
            continue;
        }
        EXPECT_LT(bp + 4096, 1ull << 32);
        EXPECT_LE(g_flow.unpack_output + FLOW_SLOT, 1ull << 32);
        for (const auto &p : fw.live_pages)
            EXPECT_LE(p.first + p.second.pages * 4096, 1ull << 32) << std::hex << p.first;
    }
}

TEST_P(MainFlow, NokaslrIsDeterministic)
{
    std::vector<u64> outputs;
    for (int i = 0; i < 2; i++) {
        flow_reset();
        fake_efi fw(GetParam(), 96ull << 20);
        fw.set_load_options(u"nokaslr");
        fw.enable_rng({(u8)(i * 7 + 1), 2, 3, 4, 5, 6, 7, 8});
        boot(fw);
        ASSERT_TRUE(g_flow.entered);
        EXPECT_EQ(g_flow.unpack_virt, 0x1000000u);
        EXPECT_FALSE(g_flow.bp->hdr.loadflags & LOADFLAG_RANDOMIZED);
        EXPECT_EQ(fw.count(FAKE_RNG_GET_RNG), 0u) << "no random number drawn";
        outputs.push_back(g_flow.unpack_output - fw.memory_base());
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

TEST_P(MainFlow, PhysicalRandomnessOff)
{
    // With the physical half of the seed cleared the slot is the first
    // usable one: the start of the firmware's free memory (2 MiB-aligned,
    // above 16 MiB, the stub's other allocations taken from its top). The
    // seed's physical half is not 0 here, so a random slot lies elsewhere.
    struct c {
        const char *name;
        std::u16string options;
        std::u16string vendor;
        u32 revision;
        std::string console;
        bool physical_off;
    } cases[] = {
        {"nothing forbids it", u"", u"", 0, "", false},
        {"mem= on the line", u"mem=1G", u"", 0, "EFI stub: mem= detected on the kernel command line - disabling physical KASLR\r\n", true},
        {"mem= under quiet", u"quiet mem=1G", u"", 0, "", true},
        {"old AMI, debug", u"mem=1G efi=debug", u"American Megatrends", 0x20000,
         "EFI stub: DEBUG: AMI firmware v2.0 or older detected - disabling physical KASLR\r\n", true},
        {"old AMI, default level", u"mem=1G", u"American Megatrends", 0x20000, "", true},
        {"old AMI alone", u"", u"American Megatrends", 0x20000, "", true},
        {"newer AMI", u"mem=1G", u"American Megatrends", 0x20001,
         "EFI stub: mem= detected on the kernel command line - disabling physical KASLR\r\n", true},
        {"newer AMI alone", u"", u"American Megatrends", 0x20001, "", false},
        {"AMI with more text", u"", u"American Megatrends Inc.", 0x20000, "", false},
    };
    // One boot of a case; the first RNG byte varies the seed. Returns the
    // slot's offset from the start of free memory.
    auto slot_offset = [&](const c &t, u8 rng0) -> u64 {
        flow_reset();
        fake_efi fw(GetParam(), 96ull << 20);
        EXPECT_EQ(fw.memory_base() % 0x200000, 0u);
        EXPECT_GE(fw.memory_base(), 0x1000000u);
        fw.set_load_options(t.options);
        if (!t.vendor.empty())
            fw.set_firmware_vendor(t.vendor);
        if (t.revision)
            ((efi_table_hdr_t *)fw.system_table())->revision = t.revision;
        fw.enable_rng({rng0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
        boot(fw);
        EXPECT_TRUE(g_flow.entered) << t.name;
        if (!g_flow.entered)
            return ~0ull;
        EXPECT_EQ(fw.console_text(), t.console) << t.name;
        EXPECT_TRUE(g_flow.bp->hdr.loadflags & LOADFLAG_RANDOMIZED) << t.name;
        return g_flow.unpack_output - fw.memory_base();
    };
    for (auto &t : cases) {
        if (t.physical_off) {
            EXPECT_EQ(slot_offset(t, 0xff), 0u) << t.name;
            continue;
        }
        // A random slot may be the first one by chance (one in some 40):
        // of three boots at least one lies elsewhere.
        bool elsewhere = false;
        for (u8 k = 0xff; k >= 0xfd && !elsewhere; k--)
            elsewhere = slot_offset(t, k) != 0;
        EXPECT_TRUE(elsewhere) << t.name;
    }
}

TEST_P(MainFlow, StepsAndTheirInputs)
{
    fake_efi fw(GetParam(), 96ull << 20);
    fw.set_load_options(u"mem_encrypt=on");
    g_flow.initrd_table = true;
    g_flow.initrd = {0x123456789000ull, 0x100000002ull};
    g_flow.secure_boot = 3;
    fw.enable_memory_acceptance(EFI_DEVICE_ERROR);
    fw.enable_dxe_services();
    fw.set_dxe_signature(0x1234);
    boot(fw);
    ASSERT_TRUE(g_flow.entered);
    boot_params *bp = g_flow.bp;
    EXPECT_TRUE(bp->hdr.xloadflags & XLF_ENCRYPT_MEMORY);
    EXPECT_EQ(bp->hdr.ramdisk_image, 0x56789000u);
    EXPECT_EQ(bp->ext_ramdisk_image, 0x1234u);
    EXPECT_EQ(bp->hdr.ramdisk_size, 2u);
    EXPECT_EQ(bp->ext_ramdisk_size, 1u);
    EXPECT_EQ(bp->secure_boot, 3);
    EXPECT_EQ(efi_dxe_services, nullptr);
    EXPECT_EQ(fw.console_text(), flow_lines({EFI_MSG_DXE_SIGNATURE, EFI_MSG_ACCEPTANCE}));
    EXPECT_EQ(fw.count(FAKE_ACCEPTANCE_CALL), 1u);
    EXPECT_LT(fw.index_of(FAKE_ACCEPTANCE_CALL), fw.index_of(FAKE_BS_EXIT_BOOT_SERVICES));
    // The initial RAM disk below the header's limit, with no hard one.
    EXPECT_EQ(g_flow.initrd_soft_limit, 0x7fffffffu);
    EXPECT_EQ(g_flow.initrd_hard_limit, ~0ull);
}

TEST_P(MainFlow, LaterStepsInTheirOrder)
{
    // Unpacking before the initial RAM disk; PCI bus mastering stopped
    // (when asked for) before the final memory map; SEV start-up after
    // leaving boot services and before the paging switch.
    const struct {
        std::u16string options;
        std::vector<std::string> order;
    } cases[] = {
        {u"", {"unpack", "initrd", "sev", "paging"}},
        {u"efi=disable_early_pci_dma", {"unpack", "initrd", "pci_dma_off", "sev", "paging"}},
        {u"efi=disable_early_pci_dma,no_disable_early_pci_dma", {"unpack", "initrd", "sev", "paging"}},
    };
    for (const auto &c : cases) {
        flow_reset();
        fake_efi fw(GetParam(), 96ull << 20);
        fw.set_load_options(c.options);
        boot(fw);
        ASSERT_TRUE(g_flow.entered);
        EXPECT_EQ(g_flow.order, c.order);
        if (c.order.size() == 5) {
            int last_map = -1;
            for (size_t i = 0; i < fw.calls.size(); i++)
                if (fw.calls[i].service == FAKE_BS_GET_MEMORY_MAP)
                    last_map = (int)i;
            EXPECT_LE(g_flow.calls_at_pci_dma_off, (size_t)last_map);
        }
    }
}

// Without the memory-attribute protocol a correctly signed DXE table
// serves the protection: the kernel text loses RO/XP.
TEST_P(MainFlow, DxeServicesProtectTheKernelText)
{
    fake_efi fw(GetParam(), 96ull << 20);
    fw.enable_dxe_services();
    boot(fw);
    ASSERT_TRUE(g_flow.entered);
    EXPECT_NE(efi_dxe_services, nullptr);
    EXPECT_EQ(fw.console_text(), "");
    int set = fw.index_of(FAKE_DXE_SET_MEMORY_SPACE_ATTRIBUTES);
    ASSERT_GE(set, 0);
    EXPECT_EQ(fw.calls[set].args[0], g_flow.unpack_output);
    EXPECT_EQ(fw.calls[set].args[1], FLOW_TEXT);
    EXPECT_EQ(fw.calls[set].args[2], EFI_MEMORY_WB);
}

// An SNP guest's unaccepted pieces are accepted while the final map is
// converted, before SEV start-up: the status must be known by then.
TEST_P(MainFlow, SevStatusIsNotedBeforeTheMapConversion)
{
    fake_efi fw(GetParam(), 96ull << 20);
    fw.add_region(EFI_UNACCEPTED_MEMORY, 0x100000000ull, 16);
    g_flow.sev_status = 0x7;
    boot_params *bp = flow_boot_params(fw, "");
    fw.run([&] { efi_stub_entry(fw.image_handle(), fw.system_table(), bp); });
    ASSERT_TRUE(g_flow.entered);
    ASSERT_FALSE(g_flow.noted_at_unaccepted.empty());
    for (u64 noted : g_flow.noted_at_unaccepted)
        EXPECT_EQ(noted, 0x7u);
}

TEST_P(MainFlow, HandOverRoadKeepsTheLoadersValues)
{
    fake_efi fw(GetParam(), 96ull << 20);
    boot_params *bp = flow_boot_params(fw, "noinitrd");
    bp->secure_boot = 2;
    g_flow.initrd_table = true; // size 0: fields untouched
    bp->hdr.ramdisk_image = 0x777;
    fw.run([&] { efi_stub_entry(fw.image_handle(), fw.system_table(), bp); });
    ASSERT_TRUE(g_flow.entered);
    EXPECT_EQ(g_flow.bp, bp);
    EXPECT_EQ(bp->secure_boot, 2);
    EXPECT_EQ(bp->hdr.ramdisk_image, 0x777u);
    EXPECT_EQ(efi_loaded_image, nullptr);
    EXPECT_EQ(efi_noinitrd, 1);
}

TEST_P(MainFlow, HandOverSecureBootOutsideTheFourStatesIsAskedOfTheFirmware)
{
    // 1 to 3 are a loader's own finding; 0 and anything above 3 (0xff is
    // the header's fill that a loader copying whole sectors brings along)
    // are replaced by the firmware's answer, here 3.
    const struct {
        u8 loader, seen;
    } cases[] = {
        {0, 3}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {0x80, 3}, {0xff, 3},
    };
    for (const auto &c : cases) {
        flow_reset();
        g_flow.secure_boot = 3;
        fake_efi fw(GetParam(), 96ull << 20);
        boot_params *bp = flow_boot_params(fw, "noinitrd");
        bp->secure_boot = c.loader;
        fw.run([&] { efi_stub_entry(fw.image_handle(), fw.system_table(), bp); });
        ASSERT_TRUE(g_flow.entered);
        EXPECT_EQ(bp->secure_boot, c.seen) << "loader's value " << (int)c.loader;
    }
}

TEST_P(MainFlow, QuietAndDebugChangeWhatPrints)
{
    struct c {
        std::u16string options;
        std::string console;
    } cases[] = {
        {u"mem=1G", "EFI stub: mem= detected on the kernel command line - disabling physical KASLR\r\n"},
        {u"quiet mem=1G", ""},
        {u"efi=debug mem=1G", "EFI stub: mem= detected on the kernel command line - disabling physical KASLR\r\n"},
    };
    for (auto &t : cases) {
        flow_reset();
        fake_efi fw(GetParam(), 96ull << 20);
        fw.set_load_options(t.options);
        boot(fw);
        ASSERT_TRUE(g_flow.entered);
        EXPECT_EQ(fw.console_text(), t.console);
    }
}

} // namespace
