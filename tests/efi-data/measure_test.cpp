// Measurement into PCR 9: the event records each protocol receives, the
// choice between TCG2 and the confidential-computing protocol, failures as
// warnings, and the load options measured raw.
#include <cstring>

#include "data_support.h"

namespace {

DATA_TEST_SUITE(Measure);

u32 u32_at(const std::vector<u8> &v, size_t off)
{
    u32 x;
    std::memcpy(&x, v.data() + off, 4);
    return x;
}

// The record as the firmware saw it, written out from the event layout:
// Size, HeaderSize 14, HeaderVersion 1, register, EV_EVENT_TAG, tag id, data
// size, data.
std::vector<u8> expected_record(u32 reg, u32 id, const char *text, u32 len)
{
    std::vector<u8> r;
    auto put32 = [&](u32 v) { for (int i = 0; i < 4; i++) r.push_back((u8)(v >> (8 * i))); };
    put32(26 + len);
    put32(14);
    r.push_back(1);
    r.push_back(0);
    put32(reg);
    put32(6);
    put32(id);
    put32(len);
    r.insert(r.end(), (const u8 *)text, (const u8 *)text + len);
    return r;
}

TEST_P(Measure, EventRecordsAndHashedRange)
{
    struct c {
        bool tcg2, cc;
        u32 reg;
    } cases[] = {{true, false, 9}, {false, true, 2}, {true, true, 9}};
    for (auto &k : cases) {
        data_reset();
        fake_efi fw(GetParam());
        fake_efi_data d(fw);
        if (k.cc)
            d.enable_cc();
        if (k.tcg2)
            d.enable_tcg2();
        std::vector<u8> data = {1, 2, 3, 4, 5, 6, 7};
        u64 at = data_place(fw, data);
        efi_status_t s0 = EFI_LOAD_ERROR, s1 = EFI_LOAD_ERROR;
        fw.run([&] {
            s0 = efi_measure_range(at + 1, 5, MEASURED_EVENT_INITRD);
            s1 = efi_measure_range(at, 7, MEASURED_EVENT_LOAD_OPTIONS);
        });
        EXPECT_EQ(s0, EFI_SUCCESS);
        EXPECT_EQ(s1, EFI_SUCCESS);
        ASSERT_EQ(d.events.size(), 2u);
        // TCG2 preferred when both exist.
        unsigned want = k.tcg2 ? d.tcg2_hash_service : d.cc_hash_service;
        EXPECT_EQ(d.events[0].protocol, want);
        EXPECT_EQ(d.events[0].flags, 0u);
        EXPECT_EQ(d.events[0].data, std::vector<u8>(data.begin() + 1, data.begin() + 6));
        EXPECT_EQ(d.events[1].data, data);
        EXPECT_EQ(d.events[0].record, expected_record(k.reg, 0x8f3b22ec, "Kestu initrd", 13));
        EXPECT_EQ(d.events[1].record, expected_record(k.reg, 0x8f3b22ed, "LOADED_IMAGE::LoadOptions", 26));
        EXPECT_EQ(u32_at(d.events[0].record, 0), 39u);
        EXPECT_EQ(u32_at(d.events[1].record, 0), 52u);
        EXPECT_TRUE(fw.live_pool.empty()) << "the records are freed";
        EXPECT_EQ(fw.console_text(), "");
    }
}

TEST_P(Measure, WithoutProtocolNothingIsSaid)
{
    fake_efi fw(GetParam());
    fake_efi_data d(fw);
    efi_status_t st = EFI_SUCCESS;
    fw.run([&] { st = efi_measure_range(0x1000, 16, MEASURED_EVENT_INITRD); });
    EXPECT_EQ(st, EFI_UNSUPPORTED);
    EXPECT_EQ(fw.console_text(), "");
    EXPECT_TRUE(fw.live_pool.empty());
}

TEST_P(Measure, FailuresWarnWithEventAndStatus)
{
    enum where { HASH, MAP, POOL };
    struct c {
        const char *name;
        bool cc;
        where what;
        u32 event;
        const char *line;
    } cases[] = {
        {"hash, initrd", false, HASH, 0, "\x01" "4WARNING: Failed to measure data for event 0: 0x8000000000000007\n"},
        {"hash, options", true, HASH, 1, "\x01" "4WARNING: Failed to measure data for event 1: 0x8000000000000007\n"},
        {"register map", true, MAP, 0, "\x01" "4WARNING: Failed to measure data for event 0: 0x8000000000000007\n"},
        {"record pool", false, POOL, 1, "\x01" "4WARNING: Failed to measure data for event 1: 0x8000000000000007\n"},
    };
    for (auto &k : cases) {
        data_reset();
        fake_efi fw(GetParam());
        fake_efi_data d(fw);
        if (k.cc)
            d.enable_cc();
        else
            d.enable_tcg2();
        if (k.what == HASH)
            d.hash_status = EFI_DEVICE_ERROR;
        else if (k.what == MAP)
            d.cc_map_status = EFI_DEVICE_ERROR;
        else
            fw.fail(FAKE_BS_ALLOCATE_POOL, 1, EFI_DEVICE_ERROR);
        u64 at = data_place(fw, {1, 2, 3});
        efi_status_t st = EFI_SUCCESS;
        fw.run([&] { st = efi_measure_range(at, 3, k.event); });
        EXPECT_EQ(st, EFI_DEVICE_ERROR) << k.name;
        EXPECT_EQ(fw.console_text(), data_lines({k.line})) << k.name;
        EXPECT_TRUE(fw.live_pool.empty()) << k.name;
        if (k.what == MAP)
            EXPECT_EQ(fw.count(FAKE_BS_ALLOCATE_POOL), 0u) << k.name;
    }
}

// The load options are measured as the firmware passed them (UTF-16 with
// its NUL, before any unwrapping), and not at all when the firmware gives
// a size without an address.
TEST_P(Measure, LoadOptionsMeasuredRaw)
{
    struct c {
        const char *name;
        bool null_address;
    } cases[] = {{"options", false}, {"size without an address", true}};
    for (auto &k : cases) {
        data_reset();
        fake_efi fw(GetParam());
        fake_efi_data d(fw);
        d.enable_tcg2();
        fw.set_load_options(u"console=ttyS0 quiet");
        if (k.null_address)
            d.set_raw_load_options(0, 40);
        char *line = nullptr;
        void *image = (void *)(uptr)d.loaded_image();
        fw.run([&] { line = efi_load_options_to_cmdline(image, nullptr); });
        ASSERT_NE(line, nullptr) << k.name;
        if (k.null_address) {
            EXPECT_TRUE(d.events.empty()) << k.name;
            EXPECT_STREQ(line, "");
        } else {
            ASSERT_EQ(d.events.size(), 1u) << k.name;
            EXPECT_EQ(d.events[0].data, fake_utf16_bytes(u"console=ttyS0 quiet"));
            EXPECT_EQ(d.events[0].record, expected_record(9, 0x8f3b22ed, "LOADED_IMAGE::LoadOptions", 26));
            EXPECT_STREQ(line, "console=ttyS0 quiet");
        }
    }
}

} // namespace
