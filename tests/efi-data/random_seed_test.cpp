// The random seed table: its sources in order, the earlier table of a
// loader (merged when small, wiped once replaced, never freed by the stub),
// the consumed variable, and the failure paths that wipe what they give up.
#include <cstring>

#include "data_support.h"

namespace {

DATA_TEST_SUITE(RandomSeed);

std::vector<u8> seq(size_t n, u8 first)
{
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (u8)(first + i);
    return v;
}

std::vector<u8> concat(std::vector<u8> a, const std::vector<u8> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const kestu_efi_random_seed *table(fake_efi &fw)
{
    return (const kestu_efi_random_seed *)(uptr)fw.find_config_table(RANDOM_SEED_TABLE_GUID);
}

std::vector<u8> bits(const kestu_efi_random_seed *t) { return data_read((u64)(uptr)t->bits, t->size); }

// An earlier table of a loader, in memory the loader owns (not the pool).
u64 earlier_table(fake_efi &fw, const std::vector<u8> &seed)
{
    std::vector<u8> raw(4);
    u32 n = (u32)seed.size();
    std::memcpy(raw.data(), &n, 4);
    u64 t = data_place(fw, concat(raw, seed), 8);
    fw.add_config_table(RANDOM_SEED_TABLE_GUID, t);
    return t;
}

efi_status_t install(fake_efi &fw)
{
    efi_status_t st = EFI_LOAD_ERROR;
    fw.run([&] { st = efi_install_random_seed(); });
    return st;
}

TEST_P(RandomSeed, SourcesInOrder)
{
    std::vector<u8> rng = seq(32, 0x40), var = seq(64, 0x90), early = seq(100, 0x10);
    struct c {
        const char *name;
        bool rng, raw_unsupported, rng_fails, variable, earlier;
        std::vector<u8> want;
    } cases[] = {
        {"protocol only", true, false, false, false, false, rng},
        {"raw algorithm unsupported", true, true, false, false, false, rng},
        {"protocol fails, variable", true, false, true, true, false, var},
        {"protocol, variable, earlier table", true, false, false, true, true, concat(concat(rng, var), early)},
        {"variable only", false, false, false, true, false, var},
    };
    for (auto &k : cases) {
        data_reset();
        fake_efi fw(GetParam());
        if (k.rng)
            fw.enable_rng(rng);
        if (k.raw_unsupported)
            fw.fail(FAKE_RNG_GET_RNG, 1, EFI_UNSUPPORTED);
        if (k.rng_fails)
            fw.fail(FAKE_RNG_GET_RNG, 1, EFI_DEVICE_ERROR);
        if (k.variable)
            fw.set_variable(u"RandomSeed", RANDOM_SEED_TABLE_GUID, 7, var);
        u64 old = k.earlier ? earlier_table(fw, early) : 0;
        EXPECT_EQ(install(fw), EFI_SUCCESS) << k.name;
        const kestu_efi_random_seed *t = table(fw);
        ASSERT_NE(t, nullptr) << k.name;
        EXPECT_EQ(bits(t), k.want) << k.name;
        auto &pool = fw.live_pool[(u64)(uptr)t];
        EXPECT_EQ(pool.memory_type, EFI_ACPI_RECLAIM_MEMORY) << k.name;
        u64 reserved = (k.rng ? 32 : 0) + (k.variable ? 64 : 0) + (k.earlier ? 100 : 0);
        EXPECT_EQ(pool.size, 4 + reserved) << k.name;
        EXPECT_FALSE(fw.get_variable(u"RandomSeed", RANDOM_SEED_TABLE_GUID, nullptr)) << k.name;
        if (k.raw_unsupported) {
            ASSERT_EQ(fw.count(FAKE_RNG_GET_RNG), 2u);
            EXPECT_NE(fw.calls[fw.index_of(FAKE_RNG_GET_RNG, 1)].args[1], 0u);
            EXPECT_EQ(fw.calls[fw.index_of(FAKE_RNG_GET_RNG, 2)].args[1], 0u);
        }
        if (k.rng_fails)
            EXPECT_EQ(fw.count(FAKE_RNG_GET_RNG), 1u) << "only 'unsupported' is retried";
        if (old) {
            // Wiped (its size stays), never handed to FreePool: the loader's.
            EXPECT_EQ(data_read(old + 4, 100), std::vector<u8>(100, 0)) << k.name;
            EXPECT_EQ(*(const u32 *)(uptr)old, 100u);
            EXPECT_EQ(fw.count(FAKE_BS_FREE_POOL), 0u) << k.name;
        }
        EXPECT_EQ(fw.console_text(), "") << k.name;
    }
}

// The merge limit is inclusive: an earlier table of exactly 512 bytes
// follows the protocol's 32 bytes.
TEST_P(RandomSeed, EarlierTableOfExactly512BytesIsMerged)
{
    fake_efi fw(GetParam());
    fw.enable_rng(seq(32, 1));
    std::vector<u8> early = seq(512, 9);
    earlier_table(fw, early);
    EXPECT_EQ(install(fw), EFI_SUCCESS);
    const kestu_efi_random_seed *t = table(fw);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, 544u);
    EXPECT_EQ(bits(t), concat(seq(32, 1), early));
}

// With the protocol's bytes in, a variable that cannot be deleted leaves
// its reserved space cleared in the published table's pool: the seed it
// read never reaches the kernel proper.
TEST_P(RandomSeed, UndeletableVariableIsClearedBesideTheProtocolBytes)
{
    fake_efi fw(GetParam());
    fw.enable_rng(seq(32, 0x40));
    fw.set_variable(u"RandomSeed", RANDOM_SEED_TABLE_GUID, 7, seq(64, 0x90));
    fw.fail(FAKE_RT_SET_VARIABLE, 1, EFI_WRITE_PROTECTED);
    EXPECT_EQ(install(fw), EFI_SUCCESS);
    const kestu_efi_random_seed *t = table(fw);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(bits(t), seq(32, 0x40));
    EXPECT_EQ(fw.live_pool[(u64)(uptr)t].size, 4u + 32 + 64);
    EXPECT_EQ(data_read((u64)(uptr)t->bits + 32, 64), std::vector<u8>(64, 0));
    EXPECT_TRUE(fw.get_variable(u"RandomSeed", RANDOM_SEED_TABLE_GUID, nullptr));
}

TEST_P(RandomSeed, OversizedEarlierTableIsReplacedAndWipedUpToTheMergeLimit)
{
    // Not merged, replaced under the GUID, and wiped over at most the 512
    // bytes of the largest table the stub merges: its size field may be
    // corrupt (all ones), and the memory behind it is not the stub's.
    for (u32 claimed : {513u, 0xffffffffu}) {
        SCOPED_TRACE(claimed);
        data_reset();
        fake_efi fw(GetParam());
        fw.enable_rng(seq(32, 1));
        std::vector<u8> raw(4 + 600);
        std::memcpy(raw.data(), &claimed, 4);
        std::vector<u8> seed = seq(600, 7);
        std::memcpy(raw.data() + 4, seed.data(), seed.size());
        u64 old = data_place(fw, raw, 8);
        fw.add_config_table(RANDOM_SEED_TABLE_GUID, old);
        EXPECT_EQ(install(fw), EFI_SUCCESS);
        const kestu_efi_random_seed *t = table(fw);
        ASSERT_NE((u64)(uptr)t, old);
        EXPECT_EQ(bits(t), seq(32, 1));
        EXPECT_EQ(fw.live_pool[(u64)(uptr)t].size, 36u);
        EXPECT_EQ(data_read(old + 4, 512), std::vector<u8>(512, 0));
        EXPECT_EQ(data_read(old + 4 + 512, 88), std::vector<u8>(seed.begin() + 512, seed.end()));
        EXPECT_EQ(*(const u32 *)(uptr)old, claimed);
        EXPECT_EQ(fw.count(FAKE_BS_FREE_POOL), 0u);
    }
}

TEST_P(RandomSeed, NothingCollected)
{
    // With an earlier table of any size, the last warning says it is kept
    // (a line of its own).
    for (size_t earlier : {0, 100, 513}) {
        data_reset();
        fake_efi fw(GetParam());
        fw.enable_rng();
        fw.fail(FAKE_RNG_GET_RNG, 1, EFI_DEVICE_ERROR);
        std::vector<u8> early = seq(earlier, 3);
        u64 old = earlier ? earlier_table(fw, early) : 0;
        EXPECT_EQ(install(fw), EFI_DEVICE_ERROR) << earlier;
        EXPECT_EQ((u64)(uptr)table(fw), old) << earlier;
        if (old)
            EXPECT_EQ(data_read(old + 4, earlier), early) << "untouched";
        EXPECT_TRUE(fw.live_pool.empty());
        std::string want = data_lines({EFI_MSG_SEED_NONE});
        if (earlier)
            want += data_lines({"\x01" "4WARNING: Retaining bootloader-supplied seed only\n"});
        EXPECT_EQ(fw.console_text(), want) << earlier;
    }
}

TEST_P(RandomSeed, UndeletableVariableIsNeverUsed)
{
    fake_efi fw(GetParam());
    std::vector<u8> var = seq(64, 0x90);
    fw.set_variable(u"RandomSeed", RANDOM_SEED_TABLE_GUID, 7, var);
    fw.fail(FAKE_RT_SET_VARIABLE, 1, EFI_WRITE_PROTECTED);
    EXPECT_EQ(install(fw), EFI_WRITE_PROTECTED);
    EXPECT_EQ(table(fw), nullptr);
    EXPECT_TRUE(fw.get_variable(u"RandomSeed", RANDOM_SEED_TABLE_GUID, nullptr));
    EXPECT_TRUE(fw.live_pool.empty());
    // The freed buffer held the seed: it was cleared first.
    int alloc = fw.index_of(FAKE_BS_ALLOCATE_POOL);
    ASSERT_GE(alloc, 0);
    int freed = fw.index_of(FAKE_BS_FREE_POOL);
    ASSERT_GE(freed, 0);
    u64 buffer = fw.calls[freed].args[0];
    EXPECT_EQ(data_read(buffer, 4 + 64), std::vector<u8>(68, 0));
    EXPECT_EQ(fw.console_text(), data_lines({EFI_MSG_SEED_NONE}));
}

TEST_P(RandomSeed, InstallationFailureWipesAndFrees)
{
    fake_efi fw(GetParam());
    fw.enable_rng(seq(32, 0x55));
    fw.fail(FAKE_BS_INSTALL_CONFIGURATION_TABLE, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(install(fw), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(table(fw), nullptr);
    EXPECT_TRUE(fw.live_pool.empty());
    u64 buffer = fw.calls[fw.index_of(FAKE_BS_FREE_POOL)].args[0];
    EXPECT_EQ(data_read(buffer, 36), std::vector<u8>(36, 0));
    EXPECT_EQ(fw.console_text(), data_lines({EFI_MSG_SEED_NONE}));
}

TEST_P(RandomSeed, AllocationFailure)
{
    for (bool earlier : {false, true}) {
        data_reset();
        fake_efi fw(GetParam());
        fw.enable_rng();
        if (earlier)
            earlier_table(fw, seq(10, 1));
        fw.fail(FAKE_BS_ALLOCATE_POOL, 1, EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(install(fw), EFI_OUT_OF_RESOURCES);
        std::string want = data_lines({EFI_MSG_SEED_MEMORY});
        if (earlier)
            want += data_lines({EFI_MSG_SEED_RETAINED});
        EXPECT_EQ(fw.console_text(), want);
    }
}

TEST_P(RandomSeed, NoSourceDoesNothing)
{
    for (bool earlier : {false, true}) {
        data_reset();
        fake_efi fw(GetParam());
        u64 old = earlier ? earlier_table(fw, seq(20, 1)) : 0;
        EXPECT_EQ(install(fw), EFI_NOT_FOUND);
        EXPECT_EQ((u64)(uptr)table(fw), old);
        EXPECT_EQ(fw.count(FAKE_BS_ALLOCATE_POOL), 0u);
        EXPECT_EQ(fw.console_text(), "");
    }
}

} // namespace
