// Apple firmware: the vendor test, the properties node (both layouts, with
// scripted sizes, growth and errors), the OS identity calls by model, and
// the SMBIOS readers.
#include <gtest/gtest.h>

#include <cstring>

#include "devices_support.h"

namespace {

DEVICES_TEST_SUITE(Apple);

const std::u16string APPLE = u"Apple";

// A type-1 record whose product name is string number `number`, with the
// given strings after its formatted area.
std::vector<u8> system_record(u8 number, std::vector<std::string> strings)
{
    std::vector<u8> r = {1, 8, 0x01, 0x00, 1, number, 0, 0};
    for (auto &s : strings) {
        r.insert(r.end(), s.begin(), s.end());
        r.push_back(0);
    }
    if (strings.empty())
        r.push_back(0);
    r.push_back(0);
    return r;
}

std::vector<setup_data *> chain(const boot_params *bp)
{
    std::vector<setup_data *> nodes;
    for (u64 n = bp->hdr.setup_data; n && nodes.size() < 64; n = ((setup_data *)(uptr)n)->next)
        nodes.push_back((setup_data *)(uptr)n);
    return nodes;
}

void run_quirks(fake_efi &fw, boot_params *bp)
{
    fake_efi_outcome out = fw.run([&] { efi_apple_quirks(bp); });
    EXPECT_TRUE(out.returned);
}

TEST_P(Apple, VendorString)
{
    struct row { std::u16string vendor; bool apple; };
    const row rows[] = {{u"Apple", true}, {u"Apple Inc.", false}, {u"Appl", false}, {u"EDK II", false}, {u"", false}};
    for (const row &r : rows) {
        fake_efi fw(GetParam());
        fw.set_firmware_vendor(r.vendor);
        bool got = false;
        fw.run([&] { got = efi_firmware_is_apple(); });
        EXPECT_EQ(got, r.apple);
    }
}

struct props_row {
    const char *name;
    u64 version;
    std::vector<fake_efi_devices::props_reply> replies;
    u32 node_len; // 0: no node
    std::vector<u32> rooms;  // the size word each call received
    std::vector<std::string> messages;
};

TEST_P(Apple, PropertiesNode)
{
    const std::vector<u8> blob = [] {
        std::vector<u8> b(300);
        for (size_t i = 0; i < b.size(); i++)
            b[i] = (u8)(i * 13 + 1);
        return b;
    }();
    const props_row rows[] = {
        {"plain", 0x10000, {{200, EFI_SUCCESS}}, 200, {0, 200}, {}},
        {"grows once", 0x10000, {{100, EFI_SUCCESS}, {300, EFI_SUCCESS}, {300, EFI_SUCCESS}}, 300, {0, 100, 300}, {}},
        {"size 0", 0x10000, {{0, EFI_SUCCESS}}, 0, {0}, {}},
        {"version 0x20000", 0x20000, {{200, EFI_SUCCESS}}, 0, {}, {EFI_MSG_APPLE_PROPS_VERSION}},
        {"copy fails", 0x10000, {{200, EFI_SUCCESS}, {200, EFI_DEVICE_ERROR}}, 0, {0, 200}, {}},
        {"copy reports more than the node holds", 0x10000, {{200, EFI_SUCCESS}, {4000, (efi_status_t)4 /* a warning */}}, 0,
         {0, 200}, {}},
        {"blob beyond 32 bits with the header", 0x10000, {{0xfffffff8u, EFI_SUCCESS}}, 0, {0},
         {EFI_MSG_APPLE_PROPS_ALLOC}},
    };
    for (const props_row &r : rows) {
        fake_efi fw(GetParam());
        fw.set_firmware_vendor(APPLE);
        fake_efi_devices dev(fw);
        dev.enable_apple_properties(r.version, r.replies, blob);
        boot_params *bp = devices_boot_params(fw);
        run_quirks(fw, bp);
        std::vector<setup_data *> nodes = chain(bp);
        EXPECT_EQ(dev.props_room_seen, r.rooms) << r.name;
        EXPECT_EQ(fw.console_text(), console_of(r.messages)) << r.name;
        if (std::string(r.name).find("32 bits") != std::string::npos)
            EXPECT_EQ(fw.count(FAKE_BS_ALLOCATE_POOL), 0u) << "no allocation is tried";
        if (!r.node_len) {
            EXPECT_TRUE(nodes.empty()) << r.name;
            EXPECT_TRUE(fw.live_pool.empty()) << r.name;
            continue;
        }
        ASSERT_EQ(nodes.size(), 1u) << r.name;
        EXPECT_EQ(nodes[0]->type, 5u) << r.name;
        EXPECT_EQ(nodes[0]->len, r.node_len) << r.name;
        EXPECT_EQ(nodes[0]->next, 0u) << r.name;
        EXPECT_EQ(std::memcmp(nodes[0]->data, blob.data(), r.node_len), 0) << r.name;
        ASSERT_EQ(fw.live_pool.size(), 1u) << r.name << ": the outgrown node is freed";
        EXPECT_EQ(fw.live_pool.begin()->second.size, r.node_len + 16u) << r.name;
        EXPECT_EQ(fw.live_pool.begin()->second.memory_type, EFI_LOADER_DATA) << r.name;
    }
}

TEST_P(Apple, PropertiesAllocationFails)
{
    fake_efi fw(GetParam());
    fw.set_firmware_vendor(APPLE);
    fake_efi_devices dev(fw);
    dev.enable_apple_properties(0x10000, {{64, EFI_SUCCESS}}, std::vector<u8>(64, 1));
    fw.fail(FAKE_BS_ALLOCATE_POOL, 1, EFI_OUT_OF_RESOURCES);
    boot_params *bp = devices_boot_params(fw);
    run_quirks(fw, bp);
    EXPECT_EQ(bp->hdr.setup_data, 0u);
    EXPECT_EQ(fw.console_text(), console_of({EFI_MSG_APPLE_PROPS_ALLOC}));
}

TEST_P(Apple, PropertiesBehindLoaderNodes)
{
    fake_efi fw(GetParam());
    fw.set_firmware_vendor(APPLE);
    fake_efi_devices dev(fw);
    dev.enable_apple_properties(0x10000, {{8, EFI_SUCCESS}}, std::vector<u8>(8, 2));
    boot_params *bp = devices_boot_params(fw);
    auto *l1 = (setup_data *)(uptr)fw.firmware_alloc(32);
    auto *l2 = (setup_data *)(uptr)fw.firmware_alloc(32);
    l1->next = (u64)(uptr)l2;
    bp->hdr.setup_data = (u64)(uptr)l1;
    run_quirks(fw, bp);
    std::vector<setup_data *> nodes = chain(bp);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[1], l2);
    EXPECT_EQ(nodes[2]->type, 5u);
}

// A cyclic loader chain has no tail: the node is not linked and is freed.
TEST_P(Apple, PropertiesWithACyclicChain)
{
    fake_efi fw(GetParam());
    fw.set_firmware_vendor(APPLE);
    fake_efi_devices dev(fw);
    dev.enable_apple_properties(0x10000, {{8, EFI_SUCCESS}}, std::vector<u8>(8, 2));
    boot_params *bp = devices_boot_params(fw);
    auto *a = (setup_data *)(uptr)fw.firmware_alloc(32);
    a->next = (u64)(uptr)a;
    bp->hdr.setup_data = (u64)(uptr)a;
    run_quirks(fw, bp);
    EXPECT_EQ(a->next, (u64)(uptr)a);
    EXPECT_TRUE(fw.live_pool.empty());
}

struct set_os_row {
    const char *name;
    std::u16string vendor;
    std::vector<u8> record; // empty: no SMBIOS
    u64 version;
    std::vector<std::string> calls;
};

TEST_P(Apple, OsIdentity)
{
    const set_os_row rows[] = {
        {"version 2", APPLE, system_record(2, {"Apple Inc.", "MacBookPro15,1"}), 2,
         {"vendor:Apple Inc.", "version:Mac OS X 10.9"}},
        {"version 1", APPLE, system_record(1, {"MacBookPro15,1"}), 1, {"version:Mac OS X 10.9"}},
        {"version 0", APPLE, system_record(1, {"MacBookPro15,1"}), 0, {}},
        {"last model", APPLE, system_record(1, {"MacBookPro16,4"}), 2, {"vendor:Apple Inc.", "version:Mac OS X 10.9"}},
        {"model not listed", APPLE, system_record(1, {"MacBookPro16,2"}), 2, {}},
        {"model prefix only", APPLE, system_record(1, {"MacBookPro15,1x"}), 2, {}},
        {"no product string", APPLE, system_record(0, {"MacBookPro15,1"}), 2, {}},
        {"string number past the end", APPLE, system_record(3, {"a", "MacBookPro15,1"}), 2, {}},
        {"no SMBIOS", APPLE, {}, 2, {}},
        {"not Apple", u"Apple Computer", system_record(1, {"MacBookPro15,1"}), 2, {}},
    };
    for (const set_os_row &r : rows) {
        fake_efi fw(GetParam());
        fw.set_firmware_vendor(r.vendor);
        fake_efi_devices dev(fw);
        if (!r.record.empty())
            dev.enable_smbios({{4, 4, 0x10, 0, 0, 0}, r.record});
        dev.enable_apple_set_os(r.version);
        boot_params *bp = devices_boot_params(fw);
        run_quirks(fw, bp);
        // 32-bit firmware: the OS identity is never looked at.
        EXPECT_EQ(dev.set_os_calls, GetParam() == 64 ? r.calls : std::vector<std::string>{}) << r.name;
        if (GetParam() == 32)
            EXPECT_EQ(fw.count(dev.smbios_get_next), 0u) << r.name;
    }
}

// The OS identity runs on 64-bit firmware only.
TEST(Apple64, OsIdentityFailuresAreReported)
{
    devices_reset();
    fake_efi fw(64);
    fw.set_firmware_vendor(APPLE);
    fake_efi_devices dev(fw);
    dev.enable_smbios({system_record(1, {"MacBookPro11,3"})});
    dev.enable_apple_set_os(2, EFI_UNSUPPORTED, EFI_DEVICE_ERROR);
    boot_params *bp = devices_boot_params(fw);
    run_quirks(fw, bp);
    EXPECT_EQ(dev.set_os_calls, (std::vector<std::string>{"vendor:Apple Inc.", "version:Mac OS X 10.9"}));
    EXPECT_EQ(fw.console_text(), console_of({EFI_MSG_APPLE_SET_VENDOR, EFI_MSG_APPLE_SET_VERSION}));
}

// Each of the eight listed models is told the OS.
TEST(Apple64, EveryListedModelIsToldTheOs)
{
    for (const char *model : {"MacBookPro11,3", "MacBookPro11,5", "MacBookPro13,3", "MacBookPro14,3",
                              "MacBookPro15,1", "MacBookPro15,3", "MacBookPro16,1", "MacBookPro16,4"}) {
        devices_reset();
        fake_efi fw(64);
        fw.set_firmware_vendor(APPLE);
        fake_efi_devices dev(fw);
        dev.enable_smbios({system_record(1, {model})});
        dev.enable_apple_set_os(1);
        boot_params *bp = devices_boot_params(fw);
        run_quirks(fw, bp);
        EXPECT_EQ(dev.set_os_calls, std::vector<std::string>{"version:Mac OS X 10.9"}) << model;
    }
}

// Properties version 0x20000 still lets the OS identity run.
// The OS identity runs on 64-bit firmware only.
TEST(Apple64, BadPropertiesVersionThenOsIdentity)
{
    devices_reset();
    fake_efi fw(64);
    fw.set_firmware_vendor(APPLE);
    fake_efi_devices dev(fw);
    dev.enable_apple_properties(0x20000, {{8, EFI_SUCCESS}}, {});
    dev.enable_smbios({system_record(1, {"MacBookPro13,3"})});
    dev.enable_apple_set_os(1);
    boot_params *bp = devices_boot_params(fw);
    run_quirks(fw, bp);
    EXPECT_EQ(fw.console_text(), console_of({EFI_MSG_APPLE_PROPS_VERSION}));
    EXPECT_EQ(dev.set_os_calls, std::vector<std::string>{"version:Mac OS X 10.9"});
}

TEST(SmbiosRecordString, Numbers)
{
    const std::vector<u8> rec = system_record(0, {"first", "second"});
    struct row { u8 number; const char *want; };
    const row rows[] = {{0, nullptr}, {1, "first"}, {2, "second"}, {3, nullptr}, {200, nullptr}};
    for (const row &r : rows) {
        const char *got = efi_smbios_record_string(rec.data(), &r.number);
        if (!r.want)
            EXPECT_EQ(got, nullptr) << (int)r.number;
        else
            EXPECT_STREQ(got, r.want) << (int)r.number;
    }
    const std::vector<u8> none = system_record(1, {});
    u8 one = 1;
    EXPECT_EQ(efi_smbios_record_string(none.data(), &one), nullptr);
    EXPECT_EQ(efi_smbios_record_string(nullptr, &one), nullptr);
}

TEST_P(Apple, SmbiosFindRecord)
{
    fake_efi fw(GetParam());
    fake_efi_devices dev(fw);
    const u8 *got = nullptr;
    fw.run([&] { got = efi_smbios_find_record(1); });
    EXPECT_EQ(got, nullptr) << "no protocol";
    dev.enable_smbios({{0, 4, 0, 0, 0, 0}, system_record(1, {"x"}), {1, 4, 2, 0, 0, 0}});
    fw.run([&] { got = efi_smbios_find_record(1); });
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[5], 1);
    fw.run([&] { got = efi_smbios_find_record(17); });
    EXPECT_EQ(got, nullptr) << "no record of the type";
}

} // namespace
