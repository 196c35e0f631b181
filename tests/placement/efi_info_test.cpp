// The EFI record look-ups over synthetic system and configuration tables.
#include <gtest/gtest.h>

#include <cstring>

#include "decompressor/placement/efi_info.h"
#include "machine.h"

namespace {

const efi_guid_t kGuidA = EFI_GUID(0x11111111, 0x2222, 0x3333, 1, 2, 3, 4, 5, 6, 7, 8);
const efi_guid_t kGuidB = EFI_GUID(0x11111111, 0x2222, 0x3333, 1, 2, 3, 4, 5, 6, 7, 9);

struct EfiInfo : ::testing::Test {
    machine m;

    efi_system_table_64_t *systab64(uint64_t nr_tables, uint64_t tables)
    {
        auto *st = m.arena.make<efi_system_table_64_t>();
        st->nr_tables = nr_tables;
        st->tables = tables;
        m.set_efi_signature("EL64");
        m.bp->efi_info.efi_systab = (u32)pa(st);
        return st;
    }
    efi_system_table_32_t *systab32(uint32_t nr_tables, uint32_t tables)
    {
        auto *st = m.arena.make<efi_system_table_32_t>();
        st->nr_tables = nr_tables;
        st->tables = tables;
        m.set_efi_signature("EL32");
        m.bp->efi_info.efi_systab = (u32)pa(st);
        return st;
    }
    void efi_tables_node(uint64_t tables)
    {
        setup_data *node = m.add_setup_data(SETUP_DATA_EFI_TABLES, sizeof(efi_setup_data));
        ((efi_setup_data *)node->data)->tables = tables;
    }
};

TEST_F(EfiInfo, LoaderKindFromTheFourSignatureBytes)
{
    const struct {
        const char bytes[4];
        efi_loader_kind_t kind;
    } cases[] = {
        {{'E', 'L', '6', '4'}, EFI_LOADER_64}, {{'E', 'L', '3', '2'}, EFI_LOADER_32},
        {{'E', 'L', '6', 0}, EFI_LOADER_NONE}, {{'e', 'l', '6', '4'}, EFI_LOADER_NONE},
        {{0, 0, 0, 0}, EFI_LOADER_NONE},       {{'E', 'L', '6', '5'}, EFI_LOADER_NONE},
    };
    for (const auto &c : cases) {
        memcpy(&m.bp->efi_info.efi_loader_signature, c.bytes, 4);
        EXPECT_EQ(efi_loader_kind(m.bp), c.kind) << std::string(c.bytes, 4);
    }
}

TEST_F(EfiInfo, SystemTableAddressJoinsBothHalvesWhateverTheSignature)
{
    m.bp->efi_info.efi_systab = 0x89abcdef;
    m.bp->efi_info.efi_systab_hi = 0x1234567;
    EXPECT_EQ(efi_system_table_address(m.bp), 0x0123456789abcdefull);
}

TEST_F(EfiInfo, Location64ReadsTheSystemTableAndTheLowHalfOfItsCount)
{
    systab64(0xffffffff00000003ull, 0x12345678abcull);
    u64 addr = 0;
    u32 count = 0;
    ASSERT_EQ(efi_config_table_location(m.bp, &addr, &count), 0);
    EXPECT_EQ(addr, 0x12345678abcull);
    EXPECT_EQ(count, 3u);
}

TEST_F(EfiInfo, Location64TakesTheFirstEfiTablesNodeOnly)
{
    systab64(2, 0x1000);
    m.add_setup_data(0x55, 8); // an unknown node is passed over
    efi_tables_node(0x7000);
    efi_tables_node(0x9000);
    u64 addr = 0;
    u32 count = 0;
    ASSERT_EQ(efi_config_table_location(m.bp, &addr, &count), 0);
    EXPECT_EQ(addr, 0x7000u);
    EXPECT_EQ(count, 2u);
}

TEST_F(EfiInfo, Location64FirstEfiTablesNodeHoldingZeroFallsBackToTheSystemTable)
{
    systab64(2, 0x1000);
    efi_tables_node(0);
    efi_tables_node(0x9000);
    u64 addr = 0;
    u32 count = 0;
    ASSERT_EQ(efi_config_table_location(m.bp, &addr, &count), 0);
    EXPECT_EQ(addr, 0x1000u);
}

TEST_F(EfiInfo, CyclicSetupDataChainEndsTheWalk)
{
    systab64(1, 0x1000);
    setup_data *a = m.add_setup_data(0x55, 8);
    setup_data *b = m.add_setup_data(0x56, 8);
    b->next = pa(a); // a -> b -> a -> ...
    u64 addr = 0;
    u32 count = 0;
    ASSERT_EQ(efi_config_table_location(m.bp, &addr, &count), 0);
    EXPECT_EQ(addr, 0x1000u);
}

TEST_F(EfiInfo, Location32IgnoresSetupData)
{
    systab32(5, 0xfedc0000);
    efi_tables_node(0x7000);
    u64 addr = 0;
    u32 count = 0;
    ASSERT_EQ(efi_config_table_location(m.bp, &addr, &count), 0);
    EXPECT_EQ(addr, 0xfedc0000u);
    EXPECT_EQ(count, 5u);
}

TEST_F(EfiInfo, LocationFailsWithoutWritingItsOutputs)
{
    u64 addr = 0xaaaa;
    u32 count = 0xbbbb;
    systab64(1, 0x1000);
    EXPECT_EQ(efi_config_table_location(m.bp, nullptr, &count), -22);
    EXPECT_EQ(efi_config_table_location(m.bp, &addr, nullptr), -22);

    m.bp->efi_info.efi_systab = 0; // valid signature, no system table
    EXPECT_EQ(efi_config_table_location(m.bp, &addr, &count), -22);

    systab64(1, 0x1000);
    m.set_efi_signature("EL16");
    EXPECT_EQ(efi_config_table_location(m.bp, &addr, &count), -22);
    EXPECT_EQ(addr, 0xaaaau);
    EXPECT_EQ(count, 0xbbbbu);
}

TEST_F(EfiInfo, VendorTableByGuidFirstMatchInBothLayouts)
{
    auto *t64 = (efi_config_table_64_t *)m.arena.alloc(3 * sizeof(efi_config_table_64_t));
    t64[0] = {kGuidB, 0x100};
    t64[1] = {kGuidA, 0x123456789ull};
    t64[2] = {kGuidA, 0x300};
    m.set_efi_signature("EL64");
    EXPECT_EQ(efi_vendor_table_by_guid(m.bp, pa(t64), 3, kGuidA), 0x123456789ull);
    EXPECT_EQ(efi_vendor_table_by_guid(m.bp, pa(t64), 1, kGuidA), 0u); // only entry 0 examined

    auto *t32 = (efi_config_table_32_t *)m.arena.alloc(3 * sizeof(efi_config_table_32_t));
    t32[0].guid = kGuidA;
    t32[0].table = 0;
    t32[1].guid = kGuidB;
    t32[1].table = 0x80001000;
    t32[2].guid = kGuidB;
    t32[2].table = 0x300;
    m.set_efi_signature("EL32");
    EXPECT_EQ(efi_vendor_table_by_guid(m.bp, pa(t32), 3, kGuidB), 0x80001000u);
    EXPECT_EQ(efi_vendor_table_by_guid(m.bp, pa(t32), 3, kGuidA), 0u); // address field 0
}

TEST_F(EfiInfo, VendorTableByGuidReadsNothingWithoutCountOrSignature)
{
    // An address that faults if it were read.
    const u64 unreadable = 8;
    m.set_efi_signature("EL64");
    EXPECT_EQ(efi_vendor_table_by_guid(m.bp, unreadable, 0, kGuidA), 0u);
    m.set_efi_signature("XXXX");
    EXPECT_EQ(efi_vendor_table_by_guid(m.bp, unreadable, 4, kGuidA), 0u);
}

} // namespace
