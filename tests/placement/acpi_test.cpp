// The RSDP search in its order of sources, and the SRAT scan for immovable
// memory, over synthetic firmware tables.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "decompressor/placement/acpi.h"
#include "decompressor/placement/efi_info.h"
#include "machine.h"

namespace {

const efi_guid_t kAcpi20 =
    EFI_GUID(0x8868e871, 0xe4f1, 0x11d3, 0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81);
const efi_guid_t kAcpi10 =
    EFI_GUID(0xeb9d2d30, 0x2d88, 0x11d3, 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d);

uint8_t sum(const void *p, size_t n)
{
    uint8_t s = 0;
    for (size_t i = 0; i < n; i++)
        s = (uint8_t)(s + ((const uint8_t *)p)[i]);
    return s;
}

// An RSDP at p with correct checksums (the extended one broken on request).
void make_rsdp(void *p, uint8_t revision, uint32_t rsdt, uint64_t xsdt, bool bad_extended = false)
{
    acpi_table_rsdp r{};
    memcpy(r.signature, "RSD PTR ", 8);
    r.revision = revision;
    r.rsdt_physical_address = rsdt;
    r.length = 36;
    r.xsdt_physical_address = xsdt;
    r.checksum = (uint8_t)-sum(&r, 20);
    r.extended_checksum = (uint8_t)-sum(&r, 36);
    if (bad_extended)
        r.extended_checksum++;
    memcpy(p, &r, sizeof(r));
}

struct Rsdp : ::testing::Test {
    machine m;
    uint8_t *low = host_low_memory;

    void ebda_segment(uint16_t seg) { memcpy(low + 0x40e, &seg, 2); }
    u64 run() { return find_acpi_rsdp(); }

    // An EL64 record whose configuration table holds the given entries.
    void efi_tables(const std::vector<efi_config_table_64_t> &entries)
    {
        auto *t = (efi_config_table_64_t *)m.arena.alloc(
            (entries.size() + 1) * sizeof(efi_config_table_64_t));
        for (size_t i = 0; i < entries.size(); i++)
            t[i] = entries[i];
        auto *st = m.arena.make<efi_system_table_64_t>();
        st->nr_tables = entries.size();
        st->tables = pa(t);
        m.set_efi_signature("EL64");
        m.bp->efi_info.efi_systab = (u32)pa(st);
    }
};

TEST_F(Rsdp, LoaderValueIsReturnedUncheckedAndBeforeEverythingElse)
{
    m.bp->acpi_rsdp_addr = 0xdeadbeef000ull; // garbage
    m.set_cmdline("acpi_rsdp=0x1234");
    m.set_efi_signature("EL64"); // no system table: would be fatal
    make_rsdp(low + 0xe0000, 0, 0, 0);
    EXPECT_EQ(run(), 0xdeadbeef000ull);
}

TEST_F(Rsdp, EfiRecordWithoutSystemTableIsFatal)
{
    m.set_efi_signature("EL32");
    EXPECT_TRUE(halts([&] { run(); }));
    EXPECT_EQ(m.serial, fatal("EFI support advertised, but unable to locate system table."));
}

TEST_F(Rsdp, EfiRecordWithoutConfigurationTableIsFatal)
{
    auto *st = m.arena.make<efi_system_table_64_t>();
    st->nr_tables = 3;
    st->tables = 0;
    m.set_efi_signature("EL64");
    m.bp->efi_info.efi_systab = (u32)pa(st);
    EXPECT_TRUE(halts([&] { run(); }));
    EXPECT_EQ(m.serial, fatal("EFI config table not found."));
}

TEST_F(Rsdp, EfiTablesPreferAcpi20ThenAcpi10ThenScanTheBios)
{
    efi_tables({{kAcpi10, 0x1110}, {kAcpi20, 0x2220}});
    EXPECT_EQ(run(), 0x2220u);
    efi_tables({{kAcpi10, 0x1110}});
    EXPECT_EQ(run(), 0x1110u);
    efi_tables({});
    make_rsdp(low + 0xe1230, 0, 0, 0);
    EXPECT_EQ(run(), 0xe1230u);
    EXPECT_EQ(m.serial, "");
}

TEST_F(Rsdp, BiosScanTakesTheEbdaFirstWhenItsSegmentIsAbove0x40)
{
    make_rsdp(low + 0x9fc00 + 0x3f0, 2, 0x1000, 0x2000); // last position of the EBDA
    make_rsdp(low + 0xf0000, 0, 0x1000, 0);
    ebda_segment(0x9fc0);
    EXPECT_EQ(run(), 0x9fff0u);

    ebda_segment(0x40); // not above 0x40: skipped
    make_rsdp(low + 0x400, 0, 0x1000, 0);
    EXPECT_EQ(run(), 0xf0000u);
}

TEST_F(Rsdp, BiosScanChecksumsForBothRevisions)
{
    struct {
        const char *what;
        uint8_t revision;
        bool bad_extended;
        bool bad_base;
        bool found;
    } cases[] = {
        {"revision 0, good", 0, false, false, true},
        {"revision 0, bad extended checksum", 0, true, false, true},
        {"revision 1, bad extended checksum", 1, true, false, true},
        {"revision 2, good", 2, false, false, true},
        {"revision 2, bad extended checksum", 2, true, false, false},
        {"revision 3, bad extended checksum", 3, true, false, false},
        {"revision 0, bad base checksum", 0, false, true, false},
        {"revision 2, bad base checksum", 2, false, true, false},
    };
    for (const auto &c : cases) {
        memset(low + 0xe0000, 0, 0x20000);
        make_rsdp(low + 0xe4000, c.revision, 0x1000, 0x2000, c.bad_extended);
        if (c.bad_base)
            low[0xe4000 + 9]++; // an OEM byte, inside the first 20
        make_rsdp(low + 0xf8000, 0, 0x3000, 0); // the scan goes on to this one
        EXPECT_EQ(run(), c.found ? 0xe4000u : 0xf8000u) << c.what;
    }
}

TEST_F(Rsdp, OnlySixteenByteAlignedPositionsAreFound)
{
    make_rsdp(low + 0xe0008, 0, 0x1000, 0);
    EXPECT_EQ(run(), 0u);
    make_rsdp(low + 0xffff0, 0, 0x1000, 0); // the last position of the area
    EXPECT_EQ(run(), 0xffff0u);
}

// The SRAT scan over an RSDP with both root tables. The tables lie in the
// arena, which the memory table lists as an ACPI record.
struct Srat : ::testing::Test {
    machine m;
    acpi_table_rsdp *rsdp = nullptr;

    Srat() { m.add_e820(m.arena.base(), m.arena.size(), E820_TYPE_ACPI); }

    uint8_t *table(const char sig[4], uint32_t length)
    {
        auto *t = (uint8_t *)m.arena.alloc(length + 64, 8);
        memcpy(t, sig, 4);
        memcpy(t + 4, &length, 4);
        return t;
    }
    // An SRAT holding the given memory-affinity entries {base, length, flags}.
    uint8_t *srat(const std::vector<std::array<uint64_t, 3>> &entries)
    {
        uint32_t length = 48 + 40 * (uint32_t)entries.size();
        uint8_t *t = table("SRAT", length);
        for (size_t i = 0; i < entries.size(); i++) {
            acpi_srat_mem_affinity a{};
            a.header.type = 1;
            a.header.length = 40;
            a.base_address = entries[i][0];
            a.length = entries[i][1];
            a.flags = (uint32_t)entries[i][2];
            memcpy(t + 48 + 40 * i, &a, sizeof(a));
        }
        return t;
    }
    uint8_t *rsdt(const std::vector<uint32_t> &entries)
    {
        uint8_t *t = table("RSDT", 36 + 4 * (uint32_t)entries.size());
        memcpy(t + 36, entries.data(), 4 * entries.size());
        return t;
    }
    uint8_t *xsdt(const std::vector<uint64_t> &entries)
    {
        uint8_t *t = table("XSDT", 36 + 8 * (uint32_t)entries.size());
        memcpy(t + 36, entries.data(), 8 * entries.size());
        return t;
    }
    void use_rsdp(uint8_t revision, const uint8_t *rsdt_table, const uint8_t *xsdt_table)
    {
        rsdp = m.arena.make<acpi_table_rsdp>();
        make_rsdp(rsdp, revision, (uint32_t)pa(rsdt_table), pa(xsdt_table));
        m.bp->acpi_rsdp_addr = pa(rsdp);
    }
    // An XSDT naming SRAT x and an RSDT naming SRAT r, told apart by their
    // first range's base.
    void two_roots(uint8_t revision = 2)
    {
        uint8_t *sx = srat({{0x100000000ull, 0x40000000, 0}});
        uint8_t *sr = srat({{0x200000000ull, 0x40000000, 0}, {0x300000000ull, 0x1000, 0}});
        uint8_t *other = table("APIC", 44);
        use_rsdp(revision, rsdt({0, (uint32_t)pa(other), (uint32_t)pa(sr)}),
                 xsdt({pa(other), 0, pa(sx)}));
    }
};

TEST_F(Srat, ChoosesTheRootTableByRevisionXsdtAndOption)
{
    struct {
        const char *cmdline;
        uint8_t revision;
        bool zero_xsdt;
        int count; // 1: the XSDT's SRAT, 2: the RSDT's
    } cases[] = {
        {"", 2, false, 1},
        {"acpi=rsdt", 2, false, 2},
        {"acpi=rsdtx", 2, false, 1},
        {"", 1, false, 2},
        {"", 2, true, 2},
        {"acpi=offline", 2, false, 1},
        {"acpi=off", 2, false, 0},
        {"acpi=off acpi=on", 2, false, 1}, // the last value counts
    };
    for (const auto &c : cases) {
        two_roots(c.revision);
        if (c.zero_xsdt) {
            rsdp->xsdt_physical_address = 0;
        }
        m.set_cmdline(c.cmdline);
        EXPECT_EQ(scan_srat_immovable_regions(), c.count) << c.cmdline << " rev " << +c.revision;
    }
    two_roots();
    ASSERT_EQ(scan_srat_immovable_regions(), 1);
    EXPECT_EQ(immovable_regions[0].start, 0x100000000ull);
    EXPECT_EQ(immovable_regions[0].size, 0x40000000u);
}

TEST_F(Srat, AcpiRsdpOptionOverridesTheBootParamsValueWhenItParses)
{
    two_roots();
    u64 good = m.bp->acpi_rsdp_addr;
    m.bp->acpi_rsdp_addr = 0;
    char line[64];
    snprintf(line, sizeof(line), "acpi_rsdp=%llx", (unsigned long long)good);
    m.set_cmdline(line);
    EXPECT_EQ(scan_srat_immovable_regions(), 1);

    for (const char *fallback : {"acpi_rsdp=0", "acpi_rsdp=zz", "acpi_rsdp="}) {
        m.set_cmdline(fallback);
        m.bp->acpi_rsdp_addr = good;
        EXPECT_EQ(scan_srat_immovable_regions(), 1) << fallback;
        m.bp->acpi_rsdp_addr = 0;
        EXPECT_EQ(scan_srat_immovable_regions(), 0) << fallback;
    }
}

TEST_F(Srat, MissingOrShortTablesGiveNothing)
{
    EXPECT_EQ(scan_srat_immovable_regions(), 0); // no RSDP at all

    uint8_t *s = srat({{0x100000000ull, 0x1000, 0}});
    use_rsdp(0, nullptr, nullptr); // RSDT chosen, address 0
    EXPECT_EQ(scan_srat_immovable_regions(), 0);

    uint8_t *r = rsdt({(uint32_t)pa(s)});
    uint32_t short_len = 39;
    memcpy(r + 4, &short_len, 4);
    use_rsdp(0, r, nullptr);
    EXPECT_EQ(scan_srat_immovable_regions(), 0);
    short_len = 40;
    memcpy(r + 4, &short_len, 4);
    EXPECT_EQ(scan_srat_immovable_regions(), 1);

    uint8_t *x = xsdt({pa(s)});
    uint32_t xshort = 43;
    memcpy(x + 4, &xshort, 4);
    use_rsdp(2, nullptr, x);
    EXPECT_EQ(scan_srat_immovable_regions(), 0);

    use_rsdp(2, nullptr, xsdt({0, pa(table("FACP", 36))})); // no SRAT named
    EXPECT_EQ(scan_srat_immovable_regions(), 0);
}

TEST_F(Srat, KeepsOnlyNonHotPluggableRangesOfNonZeroLength)
{
    use_rsdp(2, nullptr,
             xsdt({pa(srat({{0x1000000, 0x1000, 2},
                            {0x2000000, 0, 0},
                            {0x3000000, 0x5000, 1 | 4},
                            {0x4000000, 0x6000, 2 | 1}}))}));
    ASSERT_EQ(scan_srat_immovable_regions(), 1);
    EXPECT_EQ(immovable_regions[0].start, 0x3000000u);
    EXPECT_EQ(immovable_regions[0].size, 0x5000u);

    use_rsdp(2, nullptr, xsdt({pa(srat({{0x1000000, 0x1000, 2}, {0x2000000, 0, 0}}))}));
    EXPECT_EQ(scan_srat_immovable_regions(), 0);
}

TEST_F(Srat, SubtableWalkStopsAtZeroLengthAndAtTheTableEnd)
{
    // Other subtable types are stepped over by their own length.
    uint8_t *s = srat({{0x1000000, 0x1000, 0}, {0x2000000, 0x1000, 0}});
    uint8_t *walk = table("SRAT", 48 + 16 + 80);
    walk[48] = 0; // processor affinity, 16 bytes
    walk[49] = 16;
    memcpy(walk + 64, s + 48, 80);
    use_rsdp(2, nullptr, xsdt({pa(walk)}));
    EXPECT_EQ(scan_srat_immovable_regions(), 2);

    // A zero-length subtable abandons what was found.
    walk[48 + 16 + 40 + 1] = 0;
    EXPECT_EQ(scan_srat_immovable_regions(), 0);

    // A subtable header ending exactly at the table's end is not read.
    uint8_t *edge = table("SRAT", 48 + 40 + 2);
    memcpy(edge + 48, s + 48, 40);
    edge[88] = 0; // would stop the scan with 0 if it were read
    edge[89] = 0;
    use_rsdp(2, nullptr, xsdt({pa(edge)}));
    EXPECT_EQ(scan_srat_immovable_regions(), 1);
}

TEST_F(Srat, TablesOutsideMemoryOrAtNonCanonicalAddressesAreNotRead)
{
    // Every address on the way to the SRAT must be canonical and lie in the
    // first MiB or in a record of the memory table (of any type); else the
    // scan warns and knows no SRAT. A record above the canonical limit
    // shows that the canonical test comes first: reading there would fault.
    const u64 noncanonical = 1ull << 47;
    m.add_e820(noncanonical, 0x100000, E820_TYPE_RESERVED);
    const u64 outside = m.arena.base() + m.arena.size(); // past the ACPI record
    const std::string warned = warning("ACPI table address outside memory: SRAT not used");
    const struct {
        const char *what;
        std::function<void(Srat &)> arrange;
    } cases[] = {
        {"RSDP not canonical", [&](Srat &t) { t.m.bp->acpi_rsdp_addr = noncanonical; }},
        {"RSDP from the option, not canonical", [&](Srat &t) { t.m.set_cmdline("acpi_rsdp=ffffffffffff"); }},
        {"RSDP outside memory", [&](Srat &t) { t.m.bp->acpi_rsdp_addr = outside; }},
        {"RSDP ending past its record", [&](Srat &t) { t.m.bp->acpi_rsdp_addr = outside - 20; }},
        {"XSDT not canonical",
         [&](Srat &t) { t.two_roots(); t.rsdp->xsdt_physical_address = 0xf000ff53f000ff53ull; }},
        {"RSDT outside memory", [&](Srat &t) { t.use_rsdp(0, (const uint8_t *)(uintptr_t)outside, nullptr); }},
        {"XSDT length past its record",
         [&](Srat &t) {
             t.two_roots();
             uint32_t huge = 0x7fffffff;
             memcpy((uint8_t *)(uintptr_t)t.rsdp->xsdt_physical_address + 4, &huge, 4);
         }},
        {"an entry outside memory",
         [&](Srat &t) { t.use_rsdp(2, nullptr, t.xsdt({outside + 0x1000, pa(t.srat({{1ull << 32, 1 << 20, 0}}))})); }},
        {"an entry not canonical",
         [&](Srat &t) { t.use_rsdp(2, nullptr, t.xsdt({noncanonical})); }},
        {"SRAT length past its record",
         [&](Srat &t) {
             uint8_t *s = t.srat({{1ull << 32, 1 << 20, 0}});
             uint32_t huge = 0x7fffffff;
             memcpy(s + 4, &huge, 4);
             t.use_rsdp(2, nullptr, t.xsdt({pa(s)}));
         }},
    };
    for (const auto &c : cases) {
        m.serial.clear();
        m.set_cmdline("");
        m.bp->acpi_rsdp_addr = 0;
        c.arrange(*this);
        EXPECT_EQ(scan_srat_immovable_regions(), 0) << c.what;
        EXPECT_EQ(m.serial, warned) << c.what;
    }

    // The first MiB needs no record: an RSDP there is read (its root table
    // lies in the ACPI record).
    m.serial.clear();
    make_rsdp(host_low_memory + 0xf5000, 2, 0, pa(xsdt({pa(srat({{1ull << 32, 1 << 20, 0}}))})));
    m.bp->acpi_rsdp_addr = 0xf5000;
    EXPECT_EQ(scan_srat_immovable_regions(), 1);
    EXPECT_EQ(m.serial, "");
}

// A memory table of more than 128 records keeps the rest in its overflow
// node (type 1 of the setup-data chain), as the EFI stub writes it: tables
// in a record there are in memory and are read.
TEST_F(Srat, TablesInARecordOfTheMemoryTablesOverflowNodeAreRead)
{
    m.bp->e820_entries = 0;
    for (uint64_t i = 0; i < BOOT_E820_SLOTS; i++)
        m.add_e820(0x10000000000ull + i * 0x2000, 0x1000, E820_TYPE_RESERVED);
    const boot_e820_entry rest[] = {
        {0x20000000000ull, 0x1000, E820_TYPE_RAM},
        {m.arena.base(), m.arena.size(), E820_TYPE_ACPI},
    };
    setup_data *extra = m.add_setup_data(SETUP_DATA_E820_EXTRA, sizeof(rest));
    memcpy(extra->data, rest, sizeof(rest));
    two_roots();
    EXPECT_EQ(scan_srat_immovable_regions(), 1);
    EXPECT_EQ(m.serial, "");

    // Past the node's records the tables are outside memory again.
    extra->len = sizeof(rest[0]);
    m.serial.clear();
    EXPECT_EQ(scan_srat_immovable_regions(), 0);
    EXPECT_EQ(m.serial, warning("ACPI table address outside memory: SRAT not used"));
}

TEST_F(Srat, CountsAtTheTableLimit)
{
    for (int n : {2047, 2048}) {
        std::vector<std::array<uint64_t, 3>> entries;
        for (int i = 0; i < n; i++)
            entries.push_back({0x100000000ull + (uint64_t)i * 0x200000, 0x200000, 0});
        use_rsdp(2, nullptr, xsdt({pa(srat(entries))}));
        EXPECT_EQ(scan_srat_immovable_regions(), n == 2047 ? 2047 : 0) << n;
    }
    EXPECT_EQ(immovable_regions[2046].start, 0x100000000ull + 2046ull * 0x200000);
}

} // namespace
