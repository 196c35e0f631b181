// The memory-map snapshot, page helpers, leaving boot services with its one
// retry, efi_info, and the conversion of the final map into the memory table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/setup_data_chain.h"
#include "flow_support.h"

namespace {

FLOW_TEST_SUITE(ExitBoot);

TEST_P(ExitBoot, SnapshotPrivateAndInstalled)
{
    for (bool install : {false, true}) {
        fake_efi fw(GetParam());
        efi_boot_memory_map *map = nullptr;
        efi_status_t st = EFI_LOAD_ERROR;
        fw.run([&] { st = efi_snapshot_memory_map(&map, install); });
        ASSERT_EQ(st, EFI_SUCCESS);
        EXPECT_EQ(map->desc_size, fw.desc_size);
        EXPECT_EQ(map->map_size, fw.memory_map().size() * fw.desc_size);
        EXPECT_EQ(map->map_key, fw.map_key());
        EXPECT_EQ(map->desc_ver, fw.desc_version);
        // Probe + 32 spare descriptors (the pool allocation itself adds one).
        EXPECT_GE(map->buff_size, map->map_size + 31 * map->desc_size);
        auto &pool = fw.live_pool[(u64)(uptr)map];
        EXPECT_EQ(pool.memory_type, install ? EFI_ACPI_RECLAIM_MEMORY : EFI_LOADER_DATA);
        EXPECT_EQ(pool.size, map->buff_size + 40);
        EXPECT_EQ(fw.find_config_table(STUB_MEMMAP_TABLE_GUID), install ? (u64)(uptr)map : 0u);
        if (install)
            EXPECT_LT(fw.index_of(FAKE_BS_INSTALL_CONFIGURATION_TABLE), fw.index_of(FAKE_BS_GET_MEMORY_MAP, 2));
    }
}

TEST_P(ExitBoot, SnapshotFailures)
{
    struct f {
        const char *name;
        unsigned service, nth;
        efi_status_t inject, expect;
        bool install;
    } cases[] = {
        {"probe answers success", FAKE_BS_GET_MEMORY_MAP, 1, EFI_SUCCESS, EFI_LOAD_ERROR, false},
        {"probe answers an error", FAKE_BS_GET_MEMORY_MAP, 1, EFI_DEVICE_ERROR, EFI_LOAD_ERROR, true},
        {"pool", FAKE_BS_ALLOCATE_POOL, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, true},
        {"installation", FAKE_BS_INSTALL_CONFIGURATION_TABLE, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, true},
        {"read", FAKE_BS_GET_MEMORY_MAP, 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, true},
        {"read private", FAKE_BS_GET_MEMORY_MAP, 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, false},
    };
    for (auto &c : cases) {
        fake_efi fw(GetParam());
        fw.fail(c.service, c.nth, c.inject);
        efi_boot_memory_map *map = nullptr;
        efi_status_t st = EFI_SUCCESS;
        fw.run([&] { st = efi_snapshot_memory_map(&map, c.install); });
        EXPECT_EQ(st, c.expect) << c.name;
        EXPECT_EQ(map, nullptr) << c.name;
        EXPECT_TRUE(fw.live_pool.empty()) << c.name;
        EXPECT_EQ(fw.find_config_table(STUB_MEMMAP_TABLE_GUID), 0u) << c.name;
    }
}

TEST_P(ExitBoot, DescriptorSizeBelowTheRecordIsRefused)
{
    for (unsigned size : {0u, 8u, 39u}) {
        fake_efi fw(GetParam());
        fw.desc_size = size;
        efi_boot_memory_map *map = nullptr;
        efi_status_t st = EFI_SUCCESS;
        boot_params *bp = flow_boot_params(fw, "");
        fw.run([&] { st = efi_snapshot_memory_map(&map, false); });
        // A stride of 0 makes the probe answer no "too small" at all.
        efi_status_t refused = size ? EFI_UNSUPPORTED : EFI_LOAD_ERROR;
        EXPECT_EQ(st, refused) << size;
        EXPECT_TRUE(fw.live_pool.empty());
        // exit_boot stops before ExitBootServices; the conversion refuses
        // such an efi_info too.
        fw.run([&] { st = exit_boot(fw.image_handle(), bp); });
        EXPECT_EQ(st, refused);
        EXPECT_EQ(fw.count(FAKE_BS_EXIT_BOOT_SERVICES), 0u);
        bp->efi_info.efi_memdesc_size = size;
        bp->efi_info.efi_memmap_size = 4096;
        EXPECT_EQ(efi_convert_memory_map(bp, nullptr, 0), EFI_BUFFER_TOO_SMALL);
    }
}

TEST_P(ExitBoot, PagesBelowALimit)
{
    fake_efi fw(GetParam());
    u64 address = 0;
    efi_status_t st = EFI_LOAD_ERROR;
    fw.run([&] { st = efi_alloc_pages_below_limit(4097, &address, ~0ull); });
    ASSERT_EQ(st, EFI_SUCCESS);
    const fake_efi_call &c = fw.calls[fw.index_of(FAKE_BS_ALLOCATE_PAGES)];
    EXPECT_EQ(c.args[0], EFI_ALLOCATE_MAX_ADDRESS);
    EXPECT_EQ(c.args[1], EFI_LOADER_DATA);
    EXPECT_EQ(c.args[2], 2u);
    EXPECT_EQ(fw.live_pages[address].pages, 2u);
    fw.run([&] { efi_release_pages(4097, address); });
    EXPECT_TRUE(fw.live_pages.empty());
    fw.run([&] { efi_release_pages(0, address); });
    EXPECT_EQ(fw.count(FAKE_BS_FREE_PAGES), 1u);

    // A failure stores nothing.
    fw.fail(FAKE_BS_ALLOCATE_PAGES, 2, EFI_OUT_OF_RESOURCES);
    address = 0x77;
    fw.run([&] { st = efi_alloc_pages_below_limit(4096, &address, 0x12345fff); });
    EXPECT_EQ(st, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(address, 0x77u);
}

// ---- leaving boot services ----------------------------------------------------

struct exit_run {
    efi_status_t status;
    boot_params *bp;
};

exit_run run_exit_boot(fake_efi &fw)
{
    exit_run r{EFI_LOAD_ERROR, flow_boot_params(fw, "")};
    fw.run([&] { r.status = exit_boot(fw.image_handle(), r.bp); });
    return r;
}

TEST_P(ExitBoot, NothingBetweenTheFinalMapAndExitBootServices)
{
    fake_efi fw(GetParam());
    exit_run r = run_exit_boot(fw);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_TRUE(fw.boot_services_exited);
    int ebs = fw.index_of(FAKE_BS_EXIT_BOOT_SERVICES);
    ASSERT_GE(ebs, 1);
    EXPECT_EQ(fw.calls[ebs - 1].service, FAKE_BS_GET_MEMORY_MAP);
    EXPECT_EQ((int)fw.calls.size(), ebs + 1) << "no firmware call after ExitBootServices";
    // Every allocation came before the published map was read.
    int last_alloc = -1;
    for (int i = 0; i < (int)fw.calls.size(); i++)
        if (fw.calls[i].service == FAKE_BS_ALLOCATE_POOL || fw.calls[i].service == FAKE_BS_ALLOCATE_PAGES ||
            fw.calls[i].service == FAKE_CON_OUTPUT_STRING)
            last_alloc = i;
    EXPECT_LT(last_alloc, ebs - 2);
    EXPECT_EQ(fw.console_text(), "");
    // The private snapshot is freed, the published one lives on.
    ASSERT_EQ(fw.live_pool.size(), 1u);
    u64 published = fw.find_config_table(STUB_MEMMAP_TABLE_GUID);
    EXPECT_EQ(fw.live_pool.begin()->first, published);
    EXPECT_EQ(r.bp->alt_mem_k, 0x8000u);
}

TEST_P(ExitBoot, EfiInfoDescribesThePublishedMap)
{
    fake_efi fw(GetParam());
    exit_run r = run_exit_boot(fw);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    const efi_info &info = r.bp->efi_info;
    auto *map = (efi_boot_memory_map *)(uptr)fw.find_config_table(STUB_MEMMAP_TABLE_GUID);
    EXPECT_EQ(info.efi_loader_signature, GetParam() == 64 ? LOADER_SIG_EFI64 : LOADER_SIG_EFI32);
    EXPECT_EQ(std::string((const char *)&info.efi_loader_signature, 4), GetParam() == 64 ? "EL64" : "EL32");
    EXPECT_EQ(((u64)info.efi_systab_hi << 32 | info.efi_systab), (u64)(uptr)fw.system_table());
    EXPECT_EQ(((u64)info.efi_memmap_hi << 32 | info.efi_memmap), (u64)(uptr)map->descriptors);
    EXPECT_EQ(info.efi_memmap_size, map->map_size);
    EXPECT_EQ(info.efi_memdesc_size, fw.desc_size);
    EXPECT_EQ(info.efi_memdesc_version, fw.desc_version);
    if (GetParam() == 32) {
        EXPECT_EQ(info.efi_systab_hi, 0u);
        EXPECT_EQ(info.efi_memmap_hi, 0u);
    }
}

TEST_P(ExitBoot, StaleKeyOnceRereadsIntoTheSameBuffer)
{
    fake_efi fw(GetParam());
    fw.fail(FAKE_BS_EXIT_BOOT_SERVICES, 1, EFI_INVALID_PARAMETER);
    boot_params *bp = flow_boot_params(fw, "");
    efi_status_t st = EFI_LOAD_ERROR;
    u32 memmap_before_retry = 0;
    // Change the map between the two ExitBootServices calls: the filled
    // efi_info must follow the second read.
    fw.run([&] {
        st = exit_boot(fw.image_handle(), bp);
        memmap_before_retry = bp->efi_info.efi_memmap;
    });
    ASSERT_EQ(st, EFI_SUCCESS);
    EXPECT_EQ(fw.count(FAKE_BS_EXIT_BOOT_SERVICES), 2u);
    EXPECT_EQ(fw.count(FAKE_BS_INSTALL_CONFIGURATION_TABLE), 1u) << "no new installation";
    int first = fw.index_of(FAKE_BS_EXIT_BOOT_SERVICES, 1), second = fw.index_of(FAKE_BS_EXIT_BOOT_SERVICES, 2);
    EXPECT_EQ(second - first, 2) << "one GetMemoryMap between, nothing else";
    EXPECT_EQ(fw.calls[first + 1].service, FAKE_BS_GET_MEMORY_MAP);
    auto *map = (efi_boot_memory_map *)(uptr)fw.find_config_table(STUB_MEMMAP_TABLE_GUID);
    EXPECT_EQ(fw.calls[first + 1].args[1], (u64)(uptr)map->descriptors) << "same buffer";
    EXPECT_EQ(fw.calls[first + 1].args[0], (u64)(uptr)&map->map_size);
    EXPECT_EQ(memmap_before_retry, (u32)(uptr)map->descriptors);
    EXPECT_EQ(fw.calls[second].args[1], fw.map_key());
    EXPECT_EQ(bp->efi_info.efi_memmap_size, map->map_size);
    EXPECT_GT(bp->e820_entries, 0);
}

// The callback runs again for the re-read map, with the same buffer, and
// efi_info is filled from it once more.
TEST_P(ExitBoot, RetryRefillsEfiInfo)
{
    fake_efi fw(GetParam());
    fw.fail(FAKE_BS_EXIT_BOOT_SERVICES, 1, EFI_INVALID_PARAMETER);
    boot_params *bp = flow_boot_params(fw, "");
    static std::vector<efi_boot_memory_map *> seen;
    static std::vector<u32> sizes_before;
    seen.clear();
    sizes_before.clear();
    struct wrap {
        static efi_status_t cb(efi_boot_memory_map *map, void *ctx)
        {
            seen.push_back(map);
            sizes_before.push_back(((exit_boot_context *)ctx)->info->efi_memmap_size);
            map->map_size -= seen.size() == 2 ? map->desc_size : 0; // the refill must show this
            return efi_exit_boot_fill_info(map, ctx);
        }
    };
    efi_status_t st = EFI_LOAD_ERROR;
    fw.run([&] {
        exit_boot_context ctx = {bp, &bp->efi_info};
        st = efi_leave_boot_services(fw.image_handle(), &ctx, wrap::cb);
    });
    ASSERT_EQ(st, EFI_SUCCESS);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(sizes_before[0], 0u);
    EXPECT_EQ(sizes_before[1], seen[0]->map_size + seen[0]->desc_size) << "filled by the first call";
    EXPECT_EQ(bp->efi_info.efi_memmap_size, seen[1]->map_size) << "refilled by the second";
}

TEST_P(ExitBoot, ExitBootServicesFailures)
{
    struct e {
        const char *name;
        std::vector<std::pair<unsigned, efi_status_t>> faults; // nth EBS call
        unsigned reread_fail;                                  // GetMemoryMap call that fails, 0 none
        efi_status_t expect;
        unsigned ebs_calls;
    } cases[] = {
        {"stale twice", {{1, EFI_INVALID_PARAMETER}, {2, EFI_INVALID_PARAMETER}}, 0, EFI_INVALID_PARAMETER, 2},
        {"other error, no retry", {{1, EFI_DEVICE_ERROR}}, 0, EFI_DEVICE_ERROR, 1},
        {"stale then other error", {{1, EFI_INVALID_PARAMETER}, {2, EFI_ACCESS_DENIED}}, 0, EFI_ACCESS_DENIED, 2},
        {"re-read fails", {{1, EFI_INVALID_PARAMETER}}, 5, EFI_DEVICE_ERROR, 1},
    };
    for (auto &c : cases) {
        flow_reset();
        fake_efi fw(GetParam());
        for (auto &f : c.faults)
            fw.fail(FAKE_BS_EXIT_BOOT_SERVICES, f.first, f.second);
        if (c.reread_fail)
            fw.fail(FAKE_BS_GET_MEMORY_MAP, c.reread_fail, EFI_DEVICE_ERROR);
        exit_run r = run_exit_boot(fw);
        EXPECT_EQ(r.status, c.expect) << c.name;
        EXPECT_EQ(fw.count(FAKE_BS_EXIT_BOOT_SERVICES), c.ebs_calls) << c.name;
        EXPECT_TRUE(efi_exit_boot_attempted) << c.name;
        EXPECT_EQ(r.bp->e820_entries, 0) << c.name;
    }
}

TEST_P(ExitBoot, FailuresBeforeExitBootServices)
{
    struct e {
        const char *name;
        unsigned service, nth;
        unsigned extra_regions;
    } cases[] = {
        {"private snapshot", FAKE_BS_GET_MEMORY_MAP, 1, 0},
        {"extension", FAKE_BS_ALLOCATE_POOL, 2, 100},
        {"published snapshot", FAKE_BS_ALLOCATE_POOL, 2, 0},
        {"installation", FAKE_BS_INSTALL_CONFIGURATION_TABLE, 1, 0},
    };
    for (auto &c : cases) {
        flow_reset();
        fake_efi fw(GetParam());
        for (unsigned i = 0; i < c.extra_regions; i++)
            fw.add_region(i % 2 ? EFI_RESERVED_TYPE : EFI_ACPI_MEMORY_NVS, 0x100000000ull + i * 0x10000, 1);
        fw.fail(c.service, c.nth, EFI_OUT_OF_RESOURCES);
        exit_run r = run_exit_boot(fw);
        EXPECT_TRUE(efi_error(r.status)) << c.name;
        EXPECT_EQ(fw.count(FAKE_BS_EXIT_BOOT_SERVICES), 0u) << c.name;
        EXPECT_FALSE(efi_exit_boot_attempted) << c.name;
        EXPECT_TRUE(fw.live_pool.empty()) << c.name;
    }
}

// ---- conversion ---------------------------------------------------------------------

struct desc {
    u32 type;
    u64 start, pages, attribute;
};
struct rec {
    u64 addr, size;
    u32 type;
};

struct conversion {
    efi_status_t status;
    std::vector<rec> records; // table then extension
    u32 entries;
    bool linked;
};

conversion convert(const std::vector<desc> &map, u64 extension_records = 0, unsigned stride = 48,
                   bool extension = true)
{
    std::vector<u8> buf(map.size() * stride);
    for (size_t i = 0; i < map.size(); i++) {
        efi_memory_desc_t d = {map[i].type, 0, map[i].start, 0, map[i].pages, map[i].attribute};
        std::memcpy(buf.data() + i * stride, &d, sizeof d);
    }
    static boot_params bp;
    std::memset(&bp, 0, sizeof bp);
    bp.efi_info.efi_memmap = (u32)(uptr)buf.data();
    bp.efi_info.efi_memmap_hi = (u32)((u64)(uptr)buf.data() >> 32);
    bp.efi_info.efi_memmap_size = (u32)buf.size();
    bp.efi_info.efi_memdesc_size = stride;
    u64 ext_size = extension_records * 20 + 16;
    std::vector<u8> ext(ext_size + 64, 0xee);
    conversion c{};
    c.status = efi_convert_memory_map(&bp, extension ? (setup_data *)ext.data() : nullptr, extension ? ext_size : 0);
    c.entries = bp.e820_entries;
    for (u32 i = 0; i < bp.e820_entries; i++)
        c.records.push_back({bp.e820_table[i].addr, bp.e820_table[i].size, bp.e820_table[i].type});
    c.linked = bp.hdr.setup_data == (u64)(uptr)ext.data();
    if (c.linked) {
        auto *node = (setup_data *)ext.data();
        EXPECT_EQ(node->type, SETUP_DATA_E820_EXTRA);
        EXPECT_EQ(node->next, 0u);
        auto *more = (boot_e820_entry *)node->data;
        for (u32 i = 0; i < node->len / 20; i++)
            c.records.push_back({more[i].addr, more[i].size, more[i].type});
    }
    return c;
}

bool operator==(const rec &a, const rec &b) { return a.addr == b.addr && a.size == b.size && a.type == b.type; }
std::ostream &operator<<(std::ostream &o, const rec &r)
{
    return o << "{0x" << std::hex << r.addr << ", 0x" << r.size << ", " << std::dec << r.type << "}";
}

TEST(Conversion, TypesAndMerging)
{
    constexpr u64 SP = EFI_MEMORY_SP;
    struct c {
        const char *name;
        std::vector<desc> map;
        std::vector<rec> expect;
        bool nosoftreserve;
    } cases[] = {
        {"adjacent conventional merge", {{7, 0, 16, 0}, {7, 0x10000, 16, 0}}, {{0, 0x20000, 1}}},
        {"boot data merges with conventional", {{4, 0, 1, 0}, {7, 0x1000, 1, 0}, {1, 0x2000, 1, 0}, {2, 0x3000, 1, 0},
                                                  {3, 0x4000, 1, 0}}, {{0, 0x5000, 1}}},
        {"gap not merged", {{7, 0, 1, 0}, {7, 0x2000, 1, 0}}, {{0, 0x1000, 1}, {0x2000, 0x1000, 1}}},
        {"RAM then soft-reserved", {{7, 0, 1, 0}, {7, 0x1000, 1, SP}}, {{0, 0x1000, 1}, {0x1000, 0x1000, 0xefffffff}}},
        {"soft-reserved merge", {{7, 0, 1, SP}, {4, 0x1000, 1, SP}}, {{0, 0x2000, 0xefffffff}}},
        {"nosoftreserve", {{7, 0, 1, 0}, {7, 0x1000, 1, SP}}, {{0, 0x2000, 1}}, true},
        {"every type", {{0, 0, 1, 0}, {5, 0x10000, 1, 0}, {6, 0x20000, 1, 0}, {8, 0x30000, 1, 0}, {9, 0x40000, 1, 0},
                        {10, 0x50000, 1, 0}, {11, 0x60000, 1, 0}, {12, 0x70000, 1, 0}, {13, 0x80000, 1, 0},
                        {14, 0x90000, 1, 0}, {15, 0xa0000, 1, SP}},
         {{0, 0x1000, 2}, {0x10000, 0x1000, 2}, {0x20000, 0x1000, 2}, {0x30000, 0x1000, 5}, {0x40000, 0x1000, 3},
          {0x50000, 0x1000, 4}, {0x60000, 0x1000, 2}, {0x70000, 0x1000, 2}, {0x80000, 0x1000, 2},
          {0x90000, 0x1000, 7}, {0xa0000, 0x1000, 1}}},
        {"type 16 and above leave a gap", {{7, 0, 1, 0}, {16, 0x1000, 1, 0}, {0x70000000, 0x2000, 1, 0}, {7, 0x3000, 1, 0}},
         {{0, 0x1000, 1}, {0x3000, 0x1000, 1}}},
        {"beyond a skipped type only the previous record counts",
         {{7, 0, 1, 0}, {99, 0x5000, 1, 0}, {7, 0x1000, 1, 0}}, {{0, 0x2000, 1}}},
        {"reserved pair merges", {{0, 0, 1, 0}, {11, 0x1000, 2, 0}}, {{0, 0x3000, 2}}},
    };
    for (auto &t : cases) {
        flow_reset();
        efi_nosoftreserve = t.nosoftreserve;
        conversion r = convert(t.map);
        EXPECT_EQ(r.status, EFI_SUCCESS) << t.name;
        EXPECT_EQ(r.records, t.expect) << t.name;
        EXPECT_FALSE(r.linked) << t.name;
    }
    flow_reset();
}

TEST(Conversion, UnacceptedRangesAreRecorded)
{
    flow_reset();
    conversion r = convert({{15, 0x100000, 0x10, 0}, {7, 0x110000, 0x10, 0}});
    EXPECT_EQ(r.records, (std::vector<rec>{{0x100000, 0x20000, 1}}));
    ASSERT_EQ(g_flow.unaccepted.size(), 1u);
    EXPECT_EQ(g_flow.unaccepted[0], (std::pair<u64, u64>{0x100000, 0x110000}));
}

// n descriptors, none adjacent: n records.
std::vector<desc> separate(unsigned n)
{
    std::vector<desc> m;
    for (unsigned i = 0; i < n; i++)
        m.push_back({7, (u64)i * 0x10000, 1, 0});
    return m;
}

TEST(Conversion, RecordCountsAroundTheTableSize)
{
    flow_reset();
    struct c {
        const char *name;
        unsigned descriptors;
        u64 extension_records;
        bool extension;
        efi_status_t status;
        u32 entries;
        bool linked;
        size_t records;
    } cases[] = {
        {"128 records, no extension", 128, 0, false, EFI_SUCCESS, 128, false, 128},
        {"128 records with an extension stays unlinked", 128, 32, true, EFI_SUCCESS, 128, false, 128},
        {"129 records without an extension", 129, 0, false, EFI_BUFFER_TOO_SMALL, 0, false, 0},
        {"129 records with room for one", 129, 1, true, EFI_SUCCESS, 128, true, 129},
        {"130 records, room for one only", 130, 1, true, EFI_BUFFER_TOO_SMALL, 0, false, 0},
        {"200 records", 200, 72, true, EFI_SUCCESS, 128, true, 200},
    };
    for (auto &t : cases) {
        conversion r = convert(separate(t.descriptors), t.extension_records, 48, t.extension);
        EXPECT_EQ(r.status, t.status) << t.name;
        if (t.status != EFI_SUCCESS)
            continue;
        EXPECT_EQ(r.entries, t.entries) << t.name;
        EXPECT_EQ(r.linked, t.linked) << t.name;
        ASSERT_EQ(r.records.size(), t.records) << t.name;
        for (size_t i = 0; i < r.records.size(); i++)
            EXPECT_EQ(r.records[i], (rec{i * 0x10000, 0x1000, 1})) << t.name << " record " << i;
    }
}

// The extension must hold every descriptor left when record 129 is due,
// unmerged, even when merging would need fewer.
TEST(Conversion, ExtensionTooSmallForTheRemainingDescriptors)
{
    flow_reset();
    std::vector<desc> m = separate(128);
    for (unsigned i = 0; i < 10; i++)
        m.push_back({7, 0x10000000ull + i * 0x1000, 1, 0}); // merge into one record
    conversion small = convert(m, 9);
    EXPECT_EQ(small.status, EFI_BUFFER_TOO_SMALL);
    conversion enough = convert(m, 10);
    ASSERT_EQ(enough.status, EFI_SUCCESS);
    ASSERT_EQ(enough.records.size(), 129u);
    EXPECT_EQ(enough.records[128], (rec{0x10000000, 0xa000, 1}));
}

TEST(Conversion, StrideLargerThanTheRecord)
{
    flow_reset();
    conversion r = convert({{7, 0, 1, 0}, {9, 0x1000, 1, 0}}, 0, 64);
    EXPECT_EQ(r.records, (std::vector<rec>{{0, 0x1000, 1}, {0x1000, 0x1000, 3}}));
}

TEST(Conversion, ExtensionAppendedBehindLoaderNodes)
{
    flow_reset();
    static u8 loader_node[32] = {};
    std::vector<u8> buf(129 * 48);
    for (unsigned i = 0; i < 129; i++) {
        efi_memory_desc_t d = {7, 0, (u64)i * 0x10000, 0, 1, 0};
        std::memcpy(buf.data() + i * 48, &d, sizeof d);
    }
    static boot_params bp;
    std::memset(&bp, 0, sizeof bp);
    bp.hdr.setup_data = (u64)(uptr)loader_node;
    bp.efi_info.efi_memmap = (u32)(uptr)buf.data();
    bp.efi_info.efi_memmap_hi = (u32)((u64)(uptr)buf.data() >> 32);
    bp.efi_info.efi_memmap_size = (u32)buf.size();
    bp.efi_info.efi_memdesc_size = 48;
    std::vector<u8> ext(36);
    ASSERT_EQ(efi_convert_memory_map(&bp, (setup_data *)ext.data(), ext.size()), EFI_SUCCESS);
    EXPECT_EQ(((setup_data *)loader_node)->next, (u64)(uptr)ext.data());
}

// 96 descriptors or fewer in the private map: no extension is allocated;
// 97: room for one record. The map grows by the stub's own allocations, so
// the firmware is set up until the private snapshot holds the wanted count.
void fill_regions(fake_efi &fw, unsigned total)
{
    fw.clear_regions();
    fw.add_region(EFI_CONVENTIONAL_MEMORY, fw.memory_base(), fw.memory_size() / 4096);
    for (unsigned i = 1; i < total; i++)
        fw.add_region(i % 2 ? EFI_RESERVED_TYPE : EFI_ACPI_MEMORY_NVS, 0x100000000ull + i * 0x10000, 1);
}

TEST_P(ExitBoot, ExtensionSizedFromThePrivateMap)
{
    for (unsigned want : {96u, 97u, 140u}) {
        unsigned total = want;
        for (;;) {
            flow_reset();
            fake_efi probe(GetParam());
            fill_regions(probe, total);
            efi_boot_memory_map *map = nullptr;
            probe.run([&] { efi_snapshot_memory_map(&map, false); });
            ASSERT_NE(map, nullptr);
            unsigned n = (unsigned)(map->map_size / map->desc_size);
            probe.run([&] { efi_free_pool(map); });
            if (n == want)
                break;
            ASSERT_GT(n, want);
            total -= n - want;
        }
        flow_reset();
        fake_efi fw(GetParam());
        fill_regions(fw, total);
        exit_run r = run_exit_boot(fw);
        ASSERT_EQ(r.status, EFI_SUCCESS) << want;
        // Pool calls: private map, [extension], published map.
        EXPECT_EQ(fw.count(FAKE_BS_ALLOCATE_POOL), want > 96 ? 3u : 2u) << want;
        if (want > 96) {
            const fake_efi_call &c = fw.calls[fw.index_of(FAKE_BS_ALLOCATE_POOL, 2)];
            EXPECT_EQ(c.args[0], EFI_LOADER_DATA);
            EXPECT_EQ(c.args[1], (want - 96) * 20 + 16) << want;
        }
        if (want == 140) {
            EXPECT_EQ(r.bp->e820_entries, 128);
            setup_data *node = setup_data_find_type(r.bp, SETUP_DATA_E820_EXTRA);
            ASSERT_NE(node, nullptr);
            EXPECT_GT(node->len, 0u);
        } else {
            EXPECT_EQ(r.bp->hdr.setup_data, 0u);
        }
    }
}

} // namespace
