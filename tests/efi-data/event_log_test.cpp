// The TPM event log table: the event-size rule of TCG 2 logs, the choice of
// protocol and format, the log's size, the final events counted at copy
// time, and the failures that end the step.
#include <cstring>

#include "data_support.h"

namespace {

// Makes EventLog another name for DataTest, so every TEST_P here runs for both firmware widths
// with the globals reset around it.
DATA_TEST_SUITE(EventLog);

// Appends the low byte first, so 3 becomes 03 00 00 00. Building records byte by byte keeps the
// tests independent of the stub's own structures.
void put32(std::vector<u8> &v, u32 x)
{
    for (int i = 0; i < 4; i++)
        v.push_back((u8)(x >> (8 * i)));
}
void put16(std::vector<u8> &v, u16 x)
{
    v.push_back((u8)x);
    v.push_back((u8)(x >> 8));
}

constexpr u16 SHA1 = 4, SHA256 = 11;

// A log-header event (TCG 1.2 layout) naming SHA-1 (20) and SHA-256 (32).
std::vector<u8> log_header(const char *signature = "Spec ID Event03", u32 algorithms = 2)
{
    // The signature is 15 characters, and the copy takes 16 bytes so that the terminator is part
    // of it.
    std::vector<u8> data(signature, signature + 16);
    put32(data, 0);                       // platform class
    data.insert(data.end(), {0, 2, 0, 2}); // versions, uintn size
    // The count is written as given while both algorithm entries always follow, so passing 0
    // yields a header that names none.
    put32(data, algorithms);
    put16(data, SHA1);
    put16(data, 20);
    put16(data, SHA256);
    put16(data, 32);
    data.push_back(0); // vendor info size
    std::vector<u8> e;
    // The fields before the data are 4 + 4 + 20 + 4 = 32 bytes: index, type, digest and data size.
    // The type is therefore at offset 4, the digest at 8 and the signature at 32, which the tests
    // below rely on when they damage a byte.
    put32(e, 0);
    put32(e, 3);
    e.insert(e.end(), 20, 0);
    put32(e, (u32)data.size());
    e.insert(e.end(), data.begin(), data.end());
    return e;
}

// A TCG 2 event with the given digest algorithms and data bytes.
std::vector<u8> event2(u32 pcr, u32 type, std::vector<u16> algs, size_t data, u32 count = ~0u)
{
    std::vector<u8> e;
    put32(e, pcr);
    put32(e, type);
    // The default of all ones stands for the real number of digests; any other value is written as
    // it is and may contradict what follows.
    put32(e, count == ~0u ? (u32)algs.size() : count);
    for (u16 a : algs) {
        put16(e, a);
        // An id other than SHA1 gets a 32-byte digest, even one the log header does not name.
        e.insert(e.end(), a == SHA1 ? 20 : 32, 0xab);
    }
    put32(e, (u32)data);
    e.insert(e.end(), data, 0x5c);
    return e;
}

// The older layout has one 20-byte digest and no digest count, so an event is 32 bytes plus its
// data.
std::vector<u8> event1(u32 pcr, u32 data)
{
    std::vector<u8> e;
    put32(e, pcr);
    put32(e, 6);
    e.insert(e.end(), 20, 0x11);
    put32(e, data);
    e.insert(e.end(), data, 0x22);
    return e;
}

u64 size_of(const std::vector<u8> &event, const std::vector<u8> &first)
{
    // The limits passed are the exact lengths of the two events, so a correct event ends right at
    // its limit.
    return efi_tcg2_event_size(event.data(), event.size(), first.data(), first.size());
}

TEST(Tcg2EventSize, Rules)
{
    std::vector<u8> first = log_header();
    struct c {
        const char *name;
        std::vector<u8> event;
        // The sums below are 12 bytes for index, type and digest count, 2 + 20 and 2 + 32 for the
        // digests with their ids, 4 for the data size, then the data. The first case gives 82. A
        // result of 0 means the event was refused.
        u64 size;
    } cases[] = {
        {"two digests, 10 bytes", event2(9, 6, {SHA1, SHA256}, 10), 12 + 22 + 34 + 4 + 10},
        {"count differs from the algorithms", event2(9, 6, {SHA256}, 10), 0},
        {"unknown algorithm", event2(9, 6, {SHA1, 0x12}, 10), 0},
        {"type 0 with no data", event2(9, 0, {SHA1, SHA256}, 0), 0},
        {"type 0 with data", event2(9, 0, {SHA1, SHA256}, 1), 12 + 22 + 34 + 4 + 1},
        {"no data", event2(9, 6, {SHA256, SHA1}, 0), 12 + 34 + 22 + 4},
    };
    for (auto &k : cases)
        EXPECT_EQ(size_of(k.event, first), k.size) << k.name;
    // A log-header event differing in any byte of its signature, or naming no
    // algorithm, sizes nothing.
    std::vector<u8> good = event2(9, 6, {SHA1, SHA256}, 10);
    for (int i = 0; i < 16; i++) {
        std::vector<u8> bad = first;
        // Flipping one bit at offset 32 + i covers all 16 signature bytes, the terminator
        // included.
        bad[32 + i] ^= 0x20;
        EXPECT_EQ(size_of(good, bad), 0u) << "signature byte " << i;
    }
    EXPECT_EQ(size_of(good, log_header("Spec ID Event03", 0)), 0u);
    std::vector<u8> not_no_action = first;
    // Changes the type from 3 to 4; the first event must have type 3 to describe the log.
    not_no_action[4] = 4;
    EXPECT_EQ(size_of(good, not_no_action), 0u);
    std::vector<u8> digest = first;
    // Offset 27 is the last digest byte. The header's digest must be all zero up to its end.
    digest[8 + 19] = 1;
    EXPECT_EQ(size_of(good, digest), 0u);
}

struct log_in_memory {
    // last is the address where the last event begins, not where the log ends. The stub has to
    // size that event to find the end, and size is the answer it should reach.
    u64 location, last;
    size_t size; // first event through the end of the last
};

log_in_memory place_log(fake_efi &fw, const std::vector<std::vector<u8>> &events)
{
    std::vector<u8> all;
    size_t last = 0;
    for (auto &e : events) {
        last = all.size();
        all.insert(all.end(), e.begin(), e.end());
    }
    u64 at = data_place(fw, all, 8);
    return {at, at + last, all.size()};
}

u64 final_table(fake_efi &fw, u64 nr_events, const std::vector<std::vector<u8>> &events)
{
    // The table is an 8-byte version of 1, an 8-byte event count and then the events. The count is
    // given separately so that it can disagree with the events stored.
    std::vector<u8> t;
    for (int i = 0; i < 8; i++)
        t.push_back(i ? 0 : 1);
    for (int i = 0; i < 8; i++)
        t.push_back((u8)(nr_events >> (8 * i)));
    for (auto &e : events)
        t.insert(t.end(), e.begin(), e.end());
    return data_place(fw, t, 8);
}

const kestu_efi_tpm_eventlog *table(fake_efi &fw)
{
    // Gives null when the step installed no table, which the failure tests check for.
    return (const kestu_efi_tpm_eventlog *)(uptr)fw.find_config_table(TPM_EVENT_LOG_TABLE_GUID);
}

void install(fake_efi &fw)
{
    fw.run([&] { efi_install_event_log(); });
}

TEST_P(EventLog, Tcg2FormatTwoWithFinalEvents)
{
    std::vector<u8> a = event2(9, 6, {SHA1, SHA256}, 10), b = event2(9, 0xd, {SHA1, SHA256}, 3);
    std::vector<u8> bad = event2(9, 6, {SHA1}, 3, 2); // claims 2 digests, second id is garbage
    // Offset 34 follows the first digest, where the second id is expected. The event really has
    // its data size there, and 0x77 turns that into an id the header does not name.
    bad[12 + 22] = 0x77;
    // Counting stops at the given count or at the first malformed event, so b after bad adds
    // nothing. With a at 82 bytes and b at 75, the "two" case expects 157. Only the low 32 bits of
    // the count matter, and with bit 31 set nothing is counted.
    struct c {
        const char *name;
        u64 nr_events;
        std::vector<std::vector<u8>> finals;
        u32 preboot;
    } cases[] = {
        {"none", 0, {}, 0},
        {"two", 2, {a, b}, (u32)(a.size() + b.size())},
        {"count below the events", 1, {a, b}, (u32)a.size()},
        {"second malformed", 3, {a, bad, b}, (u32)a.size()},
        {"bit 31 of the count", 0x80000001ull, {a}, 0},
        {"high half ignored", 0x100000001ull, {a, b}, (u32)a.size()},
    };
    for (auto &k : cases) {
        // The fixture resets the globals once per test, so each case has to do it again for
        // itself.
        data_reset();
        fake_efi fw(GetParam());
        fake_efi_data d(fw);
        d.enable_tcg2();
        log_in_memory log = place_log(fw, {log_header(), a, b});
        // The index is the log format asked for; the entry holds the status, the log's address and
        // the address of its last event.
        d.tcg2_logs[2] = {EFI_SUCCESS, log.location, log.last};
        fw.add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, final_table(fw, k.nr_events, k.finals));
        install(fw);
        const kestu_efi_tpm_eventlog *t = table(fw);
        ASSERT_NE(t, nullptr) << k.name;
        EXPECT_EQ(t->version, 2) << k.name;
        EXPECT_EQ(t->size, log.size) << k.name;
        EXPECT_EQ(t->final_events_preboot_size, k.preboot) << k.name;
        EXPECT_EQ(data_read((u64)(uptr)t->log, t->size), data_read(log.location, log.size)) << k.name;
        auto &pool = fw.live_pool[(u64)(uptr)t];
        EXPECT_EQ(pool.memory_type, EFI_ACPI_RECLAIM_MEMORY);
        // The 12 bytes are the table's fixed fields in front of the copied log.
        EXPECT_EQ(pool.size, log.size + 12);
        // One request shows that format 1 is not asked for once format 2 is served.
        EXPECT_EQ(fw.count(d.tcg2_log_service), 1u);
        EXPECT_EQ(fw.console_text(), "");
    }
}

TEST_P(EventLog, MalformedLastEventIsLeftOut)
{
    fake_efi fw(GetParam());
    fake_efi_data d(fw);
    d.enable_tcg2();
    std::vector<u8> a = event2(9, 6, {SHA1, SHA256}, 10), bad = event2(9, 6, {SHA256}, 10);
    log_in_memory log = place_log(fw, {log_header(), a, bad});
    d.tcg2_logs[2] = {EFI_SUCCESS, log.location, log.last};
    install(fw);
    ASSERT_NE(table(fw), nullptr);
    // The last event has one digest where the header names two, so it sizes to 0 and the log ends
    // where that event begins.
    EXPECT_EQ(table(fw)->size, log.size - bad.size());
}

TEST_P(EventLog, FormatOneWhenFormatTwoIsNotServed)
{
    for (bool refused : {true, false}) {
        data_reset();
        fake_efi fw(GetParam());
        fake_efi_data d(fw);
        d.enable_tcg2();
        std::vector<u8> e1 = event1(0, 5), e2 = event1(7, 40);
        log_in_memory log = place_log(fw, {e1, e2});
        if (refused)
            d.tcg2_logs[2] = {EFI_INVALID_PARAMETER, 0, 0};
        else
            d.tcg2_logs[2] = {EFI_SUCCESS, 0, 0}; // served, but at address 0
        d.tcg2_logs[1] = {EFI_SUCCESS, log.location, log.last};
        // Final events exist only in format 2.
        fw.add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, final_table(fw, 1, {event2(9, 6, {SHA1}, 1)}));
        install(fw);
        const kestu_efi_tpm_eventlog *t = table(fw);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->version, 1);
        // The first event is 32 + 5 = 37 bytes and the last 32 + 40 = 72, so the size is 109.
        EXPECT_EQ(t->size, e1.size() + 32 + 40);
        EXPECT_EQ(t->final_events_preboot_size, 0u);
        // One request for each format, whether format 2 was refused or served at address 0.
        EXPECT_EQ(fw.count(d.tcg2_log_service), 2u);
    }
}

TEST_P(EventLog, ConfidentialComputingLog)
{
    fake_efi fw(GetParam());
    fake_efi_data d(fw);
    d.enable_cc();
    std::vector<u8> a = event2(1, 6, {SHA1, SHA256}, 4);
    log_in_memory log = place_log(fw, {log_header(), a});
    d.cc_logs[2] = {EFI_SUCCESS, log.location, log.last};
    // Both final-events tables are present with different contents: reading the TCG 2 one by
    // mistake would give twice the expected size.
    fw.add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, final_table(fw, 2, {a, a}));
    fw.add_config_table(EFI_CC_FINAL_EVENTS_TABLE_GUID, final_table(fw, 1, {a}));
    install(fw);
    const kestu_efi_tpm_eventlog *t = table(fw);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->version, 2);
    EXPECT_EQ(t->size, log.size);
    EXPECT_EQ(t->final_events_preboot_size, a.size());
}

TEST_P(EventLog, QuietEnds)
{
    enum kind { NO_PROTOCOL, BOTH_FORMATS_REFUSED, CC_REFUSED, EMPTY_LOG_INSTALL_FAILS };
    for (kind k : {NO_PROTOCOL, BOTH_FORMATS_REFUSED, CC_REFUSED, EMPTY_LOG_INSTALL_FAILS}) {
        data_reset();
        fake_efi fw(GetParam());
        fake_efi_data d(fw);
        if (k == BOTH_FORMATS_REFUSED) {
            d.enable_tcg2();
            d.tcg2_logs[2] = {EFI_UNSUPPORTED, 0, 0};
            d.tcg2_logs[1] = {EFI_UNSUPPORTED, 0, 0};
        } else if (k == CC_REFUSED) {
            d.enable_cc();
            d.cc_logs[2] = {EFI_DEVICE_ERROR, 0, 0};
        } else if (k == EMPTY_LOG_INSTALL_FAILS) {
            // The log is empty but valid, so the step gets as far as installing its table. When
            // that fails, the table's memory must be freed again, which the live_pool check below
            // confirms.
            d.enable_tcg2();
            log_in_memory log = place_log(fw, {log_header()});
            d.tcg2_logs[2] = {EFI_SUCCESS, log.location, 0};
            fw.fail(FAKE_BS_INSTALL_CONFIGURATION_TABLE, 1, EFI_OUT_OF_RESOURCES);
        }
        install(fw);
        EXPECT_EQ(table(fw), nullptr) << k;
        EXPECT_TRUE(fw.live_pool.empty()) << k;
        EXPECT_EQ(fw.console_text(), "") << k;
    }
}

TEST_P(EventLog, EmptyLogGivesAnEmptyTable)
{
    fake_efi fw(GetParam());
    fake_efi_data d(fw);
    d.enable_tcg2();
    log_in_memory log = place_log(fw, {log_header()});
    // A last-event address of 0 means the log has no events. The size is then 0 although a header
    // lies at the location, and the table is still installed with its version.
    d.tcg2_logs[2] = {EFI_SUCCESS, log.location, 0};
    install(fw);
    ASSERT_NE(table(fw), nullptr);
    EXPECT_EQ(table(fw)->size, 0u);
    EXPECT_EQ(table(fw)->version, 2);
}

TEST_P(EventLog, AllocationFailureIsTheOneMessage)
{
    fake_efi fw(GetParam());
    fake_efi_data d(fw);
    d.enable_tcg2();
    log_in_memory log = place_log(fw, {log_header(), event2(9, 6, {SHA1, SHA256}, 1)});
    d.tcg2_logs[2] = {EFI_SUCCESS, log.location, log.last};
    // The first pool allocation fails. Unlike the quiet ends above, this failure is reported, and
    // the step finishes without a table.
    fw.fail(FAKE_BS_ALLOCATE_POOL, 1, EFI_OUT_OF_RESOURCES);
    install(fw);
    EXPECT_EQ(table(fw), nullptr);
    EXPECT_EQ(fw.console_text(), data_lines({EFI_MSG_EVENT_LOG_MEMORY}));
}

} // namespace
