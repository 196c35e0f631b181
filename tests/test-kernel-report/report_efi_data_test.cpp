// The test kernel's facts of the stub's configuration tables, over a
// made-up 64-bit system table: the lines, the initrd table checked against
// the ramdisk fields, and the PCR 9 events and final events of a TCG 2 log.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_cpu.h"
#include "tests/test-kernel/tk_layout.h"
#include "tests/test-kernel/tk_report_efi_data.h"

namespace {

struct guid_bytes {
    uint8_t b[16];
};

guid_bytes guid(uint32_t a, uint16_t b, uint16_t c, std::initializer_list<uint8_t> d)
{
    guid_bytes g;
    std::memcpy(g.b, &a, 4);
    std::memcpy(g.b + 4, &b, 2);
    std::memcpy(g.b + 6, &c, 2);
    std::copy(d.begin(), d.end(), g.b + 8);
    return g;
}

const guid_bytes kInitrd = guid(0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68});
const guid_bytes kSeed = guid(0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b});
const guid_bytes kLog = guid(0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa});
const guid_bytes kFinal = guid(0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25});

void put32(std::vector<uint8_t> &v, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v.push_back((uint8_t)(x >> (8 * i)));
}

// A TCG 2 log: log-header event naming SHA-1 (0x04, 20 bytes) and SHA-256
// (0x0b, 32 bytes), the two banks every event below carries.
std::vector<uint8_t> log_header()
{
    std::vector<uint8_t> data = {'S', 'p', 'e', 'c', ' ', 'I', 'D', ' ', 'E', 'v', 'e', 'n', 't', '0', '3', 0};
    put32(data, 0);
    data.insert(data.end(), {0, 2, 0, 2});
    put32(data, 2);
    data.insert(data.end(), {0x04, 0, 20, 0, 0x0b, 0, 32, 0, 0});
    std::vector<uint8_t> e;
    put32(e, 0);
    put32(e, 3);
    e.insert(e.end(), 20, 0);
    put32(e, (uint32_t)data.size());
    e.insert(e.end(), data.begin(), data.end());
    return e;
}

// An event whose SHA-1 digest is 20 bytes `digest` - 1 and SHA-256 digest
// 32 bytes `digest`.
std::vector<uint8_t> event(uint32_t pcr, uint8_t digest, std::vector<uint8_t> data)
{
    std::vector<uint8_t> e;
    put32(e, pcr);
    put32(e, 6);
    put32(e, 2);
    e.insert(e.end(), {0x04, 0});
    e.insert(e.end(), 20, (uint8_t)(digest - 1));
    e.insert(e.end(), {0x0b, 0});
    e.insert(e.end(), 32, digest);
    put32(e, (uint32_t)data.size());
    e.insert(e.end(), data.begin(), data.end());
    return e;
}

struct tables {
    std::unique_ptr<boot_params> bp = std::make_unique<boot_params>();
    std::vector<uint8_t> systab = std::vector<uint8_t>(0x78);
    std::vector<uint8_t> config;
    std::vector<std::vector<uint8_t>> owned;

    tables() { std::memset(bp.get(), 0, sizeof *bp); }

    void add(const guid_bytes &g, std::vector<uint8_t> body)
    {
        owned.push_back(std::move(body));
        uint64_t at = (uint64_t)(uintptr_t)owned.back().data();
        config.insert(config.end(), g.b, g.b + 16);
        for (int i = 0; i < 8; i++)
            config.push_back((uint8_t)(at >> (8 * i)));
    }

    std::string run()
    {
        uint64_t n = config.size() / 24, t = (uint64_t)(uintptr_t)config.data();
        std::memcpy(&systab[0x68], &n, 8);
        std::memcpy(&systab[0x70], &t, 8);
        uint64_t st = (uint64_t)(uintptr_t)systab.data();
        bp->efi_info.efi_loader_signature = LOADER_SIG_EFI64;
        bp->efi_info.efi_systab = (uint32_t)st;
        bp->efi_info.efi_systab_hi = (uint32_t)(st >> 32);
        fake_cpu_reset();
        std::string text;
        the_fake_cpu().on_out = [&](uint16_t port, uint32_t v, int) {
            if (port == TK_COM1 && v != '\r')
                text.push_back((char)v);
        };
        const char *failed = tk_report_efi_data(bp.get());
        the_fake_cpu().on_out = nullptr;
        if (failed)
            text += std::string("FAILED ") + failed + "\n";
        return text;
    }
};

std::vector<uint8_t> initrd_table(uint64_t base, uint64_t size)
{
    std::vector<uint8_t> t(16);
    std::memcpy(&t[0], &base, 8);
    std::memcpy(&t[8], &size, 8);
    return t;
}

TEST(TestKernelEfiData, NoTables)
{
    tables t;
    EXPECT_EQ(t.run(), "TK efi.initrd_table=none\nTK efi.seed=none\nTK efi.tpmlog=none\n");
}

TEST(TestKernelEfiData, InitrdTableAgainstTheRamdiskFields)
{
    for (bool same : {true, false}) {
        tables t;
        t.bp->hdr.ramdisk_image = 0x1e000000;
        t.bp->hdr.ramdisk_size = same ? 0x5000 : 0x4fff;
        t.add(kInitrd, initrd_table(0x1e000000, 0x5000));
        std::string out = t.run();
        EXPECT_NE(out.find("TK efi.initrd_table=0x1e000000,0x5000\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("FAILED initrd table differs from the ramdisk fields") != std::string::npos, !same) << out;
    }
}

TEST(TestKernelEfiData, SeedSizeAndFingerprint)
{
    tables t;
    std::vector<uint8_t> seed = {3, 0, 0, 0, 'a', 'b', 'c'};
    t.add(kSeed, seed);
    // crc32("abc") = 0x352441c2
    EXPECT_NE(t.run().find("TK efi.seed=0x3,0x352441c2\n"), std::string::npos);
}

std::string hex(size_t v)
{
    char s[24];
    snprintf(s, sizeof s, "0x%zx", v);
    return s;
}

// The digests line of an event made by event(pcr, digest, ...).
std::string digests(uint8_t digest)
{
    auto repeat = [](uint8_t byte, int n) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", byte);
        std::string s;
        for (int i = 0; i < n; i++)
            s += pair;
        return s;
    };
    return "0x4:" + repeat((uint8_t)(digest - 1), 20) + ",0xb:" + repeat(digest, 32);
}

// The log holds PCR 9 event a and PCR 4 event b; the final-events table
// repeats a (the stub's copy holds it: final_preboot covers it) and adds
// PCR 9 event c and PCR 4 event d after the copy. Listed: a from the log,
// c from the final table, each with both banks' digests.
TEST(TestKernelEfiData, Pcr9EventsAndFinalEvents)
{
    tables t;
    std::vector<uint8_t> log = log_header(), a = event(9, 0x11, {1, 2, 3}), b = event(4, 0x22, {9}),
                         c = event(9, 0x33, {7}), d = event(4, 0x44, {8});
    log.insert(log.end(), a.begin(), a.end());
    log.insert(log.end(), b.begin(), b.end());
    std::vector<uint8_t> table;
    put32(table, (uint32_t)log.size());
    put32(table, (uint32_t)a.size()); // final events at copy time
    table.push_back(2);
    table.insert(table.end(), log.begin(), log.end());
    table.insert(table.end(), 3, 0);
    t.add(kLog, table);
    std::vector<uint8_t> final = {1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    for (const auto *e : {&a, &c, &d})
        final.insert(final.end(), e->begin(), e->end());
    t.add(kFinal, final);
    std::string out = t.run();
    EXPECT_NE(out.find("TK efi.tpmlog=" + hex(log.size()) + "," + hex(a.size()) + ",0x2\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("TK efi.tpm.0x0=0x6," + std::string(64, '1') + ",010203\n"), std::string::npos) << out;
    EXPECT_NE(out.find("TK efi.tpm.0x0.digests=" + digests(0x11) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("TK efi.tpm.0x1"), std::string::npos) << "only PCR 9 is listed";
    EXPECT_NE(out.find("TK efi.final.0x0=0x6," + std::string(64, '3') + ",07\n"), std::string::npos) << out;
    EXPECT_NE(out.find("TK efi.final.0x0.digests=" + digests(0x33) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("TK efi.final.0x1"), std::string::npos) << "the copy's events and PCR 4 are not listed";
    EXPECT_NE(out.find("TK efi.final_events=0x3," + hex(a.size() + c.size() + d.size()) + "\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
}

} // namespace
