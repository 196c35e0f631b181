// The setup-data chain: appending at the tail, bounded walks over cyclic
// chains, and the memory table's overflow node.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "boot/setup_data_chain.h"

namespace {

// The chain links nodes by 64-bit addresses, and on the host the pointer value serves as one. The
// cast through uptr converts at pointer width before widening.
u64 addr(const void *p) { return (u64)(uptr)p; }

// Nodes with room for some data, owned by the test.
struct node_pool {
    // Each node is a separate allocation, so growing this vector does not move the nodes. Links
    // and returned pointers stay valid until the pool is destroyed.
    std::vector<std::unique_ptr<u8[]>> storage;
    setup_data *make(u32 type, u32 len = 0)
    {
        // The trailing parentheses zero the block, and len bytes of data follow the node header in
        // the same allocation.
        storage.emplace_back(new u8[sizeof(setup_data) + len]());
        auto *n = (setup_data *)storage.back().get();
        n->type = type;
        n->len = len;
        n->next = 0xdeadbeef; // append must clear it
        return n;
    }
};

// Collects the nodes in chain order, and can report whether the walk stopped at its bound and not
// at a real end.
std::vector<setup_data *> walk_all(const boot_params &bp, bool *truncated = nullptr)
{
    std::vector<setup_data *> out;
    setup_data_walk w;
    setup_data_walk_begin(&w, &bp);
    while (setup_data *n = setup_data_walk_next(&w))
        out.push_back(n);
    // Read after the loop, because a null node alone does not tell the end of the chain from the
    // bound.
    if (truncated)
        *truncated = w.truncated;
    return out;
}

TEST(SetupDataChain, AppendToAnEmptyChainWritesTheHeader)
{
    // Zeroed parameters mean an empty chain, as a link of 0 ends it.
    boot_params bp{};
    node_pool pool;
    setup_data *n = pool.make(SETUP_DATA_PCI_ROM);
    EXPECT_EQ(setup_data_append(&bp, n), 0);
    EXPECT_EQ(bp.hdr.setup_data, addr(n));
    EXPECT_EQ(n->next, 0u);
}

TEST(SetupDataChain, AppendGoesBehindTheLoaderNodes)
{
    boot_params bp{};
    node_pool pool;
    setup_data *a = pool.make(0x1234), *b = pool.make(SETUP_DATA_EFI_TABLES);
    a->next = addr(b);
    // A node from the pool carries a junk link, so a chain built by hand has to be terminated
    // explicitly.
    b->next = 0;
    bp.hdr.setup_data = addr(a);
    setup_data *mine = pool.make(SETUP_DATA_APPLE_PROPS);
    EXPECT_EQ(setup_data_append(&bp, mine), 0);
    // Only the last node's link may change; the header and the link from a to b keep their values.
    EXPECT_EQ(bp.hdr.setup_data, addr(a));
    EXPECT_EQ(a->next, addr(b));
    EXPECT_EQ(b->next, addr(mine));
    EXPECT_EQ(mine->next, 0u);
    EXPECT_EQ(walk_all(bp), (std::vector<setup_data *>{a, b, mine}));
}

TEST(SetupDataChain, FindTypePassesOverUnknownNodes)
{
    boot_params bp{};
    node_pool pool;
    setup_data *unknown = pool.make(0x77777777), *first = pool.make(SETUP_DATA_EFI_TABLES),
               *second = pool.make(SETUP_DATA_EFI_TABLES);
    // Appending in this order puts first ahead of second, so the lookup below must return the
    // earlier of two nodes with the same type.
    for (auto *n : {unknown, first, second})
        ASSERT_EQ(setup_data_append(&bp, n), 0);
    EXPECT_EQ(setup_data_find_type(&bp, SETUP_DATA_EFI_TABLES), first);
    EXPECT_EQ(setup_data_find_type(&bp, SETUP_DATA_CC_BLOB), nullptr);
    boot_params empty{};
    EXPECT_EQ(setup_data_find_type(&empty, SETUP_DATA_EFI_TABLES), nullptr);
}

TEST(SetupDataChain, CyclicChainsEndAtTheBound)
{
    node_pool pool;
    // A node pointing at itself, and a two-node loop.
    setup_data *self = pool.make(0x1234);
    self->next = addr(self);
    setup_data *x = pool.make(0x1234), *y = pool.make(0x1234);
    x->next = addr(y);
    y->next = addr(x);
    for (setup_data *head : {self, x}) {
        boot_params bp{};
        bp.hdr.setup_data = addr(head);
        bool truncated = false;
        // The walk keeps no record of visited nodes; it returns the same ones again until the
        // bound is reached.
        EXPECT_EQ(walk_all(bp, &truncated).size(), (size_t)SETUP_DATA_WALK_LIMIT);
        EXPECT_TRUE(truncated);
        // A search for a type that is absent must also end on a cycle.
        EXPECT_EQ(setup_data_find_type(&bp, SETUP_DATA_CC_BLOB), nullptr);
        setup_data *mine = pool.make(SETUP_DATA_PCI_ROM);
        // No tail can be found within the bound, so the append is refused before it writes to the
        // node or the chain.
        EXPECT_EQ(setup_data_append(&bp, mine), -22);
        EXPECT_EQ(mine->next, 0xdeadbeefu); // untouched
        EXPECT_EQ(bp.hdr.setup_data, addr(head));
    }
}

TEST(SetupDataChain, ChainOfExactlyTheBoundIsWalkedWhole)
{
    boot_params bp{};
    node_pool pool;
    // Adds one node fewer than the bound, so that last fills the final place.
    for (u32 i = 0; i < SETUP_DATA_WALK_LIMIT - 1; i++)
        ASSERT_EQ(setup_data_append(&bp, pool.make(i)), 0);
    setup_data *last = pool.make(0xabc);
    ASSERT_EQ(setup_data_append(&bp, last), 0);
    // Starts as true so that the expected false has to come from the walk.
    bool truncated = true;
    auto nodes = walk_all(bp, &truncated);
    EXPECT_FALSE(truncated);
    ASSERT_EQ(nodes.size(), (size_t)SETUP_DATA_WALK_LIMIT);
    EXPECT_EQ(nodes.back(), last);
    // One more node would lie beyond what a walk can reach, so a full chain refuses it.
    EXPECT_EQ(setup_data_append(&bp, pool.make(0xdef)), -22);
}

std::vector<boot_e820_entry> records(u32 n)
{
    std::vector<boot_e820_entry> r(n);
    // Address and size differ in each record and the types alternate, so a record stored in the
    // wrong slot is noticed. Record 3 is at 0x300000, has size 0x1003 and is reserved.
    for (u32 i = 0; i < n; i++)
        r[i] = boot_e820_entry{0x100000ull * i, 0x1000ull + i, i % 2 ? E820_TYPE_RESERVED : E820_TYPE_RAM};
    return r;
}

bool same(const boot_e820_entry &a, const boot_e820_entry &b)
{
    return a.addr == b.addr && a.size == b.size && a.type == b.type;
}

// Writes r through the slots as a converter does, then closes the table.
int store(boot_params *bp, const std::vector<boot_e820_entry> &r, setup_data *extra, u32 capacity)
{
    for (u32 i = 0; i < r.size(); i++) {
        boot_e820_entry *slot = e820_record_slot(bp, extra, capacity, i);
        // 1 is none of the codes that the tests expect from the closing call, so running out of
        // slots can be told apart.
        if (!slot)
            return 1;
        *slot = r[i];
    }
    return e820_store_with_overflow(bp, (u32)r.size(), extra, capacity);
}

TEST(MemoryTableOverflow, UpToTheSlotsNoNode)
{
    // 128 is the number of slots in the fixed table, the largest count that needs no extra node
    // and leaves the chain empty.
    for (u32 n : {0u, 1u, 128u}) {
        boot_params bp{};
        auto r = records(n);
        EXPECT_EQ(store(&bp, r, nullptr, 0), 0);
        EXPECT_EQ(bp.e820_entries, n);
        EXPECT_EQ(bp.hdr.setup_data, 0u);
        for (u32 i = 0; i < n; i++)
            EXPECT_TRUE(same(bp.e820_table[i], r[i])) << i;
    }
}

TEST(MemoryTableOverflow, RecordsPastTheSlotsGoIntoOneNodeAtTheTail)
{
    // 129 puts a single record into the node; 300 puts 172 there, within its room for 200.
    for (u32 n : {129u, 300u}) {
        boot_params bp{};
        node_pool pool;
        setup_data *loader = pool.make(SETUP_DATA_CC_BLOB);
        loader->next = 0;
        bp.hdr.setup_data = addr(loader);
        // Type 0 is a placeholder; closing the table must set the real type.
        setup_data *extra = pool.make(0, 200 * sizeof(boot_e820_entry));
        auto r = records(n);
        ASSERT_EQ(store(&bp, r, extra, 200), 0);
        EXPECT_EQ(bp.e820_entries, 128);
        EXPECT_EQ(loader->next, addr(extra));
        EXPECT_EQ(extra->next, 0u);
        EXPECT_EQ(extra->type, SETUP_DATA_E820_EXTRA);
        // The length covers the records used, not the room: 20 bytes for 129 records and 20 * 172
        // = 3440 for 300.
        EXPECT_EQ(extra->len, 20 * (n - 128));
        auto *more = (const boot_e820_entry *)extra->data;
        for (u32 i = 0; i < 128; i++)
            ASSERT_TRUE(same(bp.e820_table[i], r[i])) << i;
        for (u32 i = 128; i < n; i++)
            ASSERT_TRUE(same(more[i - 128], r[i])) << i;
    }
}

TEST(MemoryTableOverflow, SlotsEndWithTheNodesRoom)
{
    node_pool pool;
    boot_params bp{};
    // With room for 11 records the node serves indexes 128 to 138, and 139 is the first without a
    // slot.
    setup_data *extra = pool.make(0, 11 * sizeof(boot_e820_entry));
    EXPECT_EQ(e820_record_slot(&bp, nullptr, 0, 127), &bp.e820_table[127]);
    EXPECT_EQ(e820_record_slot(&bp, nullptr, 0, 128), nullptr);
    EXPECT_EQ(e820_record_slot(&bp, extra, 11, 128), (boot_e820_entry *)extra->data);
    EXPECT_EQ(e820_record_slot(&bp, extra, 11, 138), (boot_e820_entry *)extra->data + 10);
    EXPECT_EQ(e820_record_slot(&bp, extra, 11, 139), nullptr);
}

TEST(MemoryTableOverflow, FailuresLeaveTheCountAndChainUnchanged)
{
    node_pool pool;
    boot_params bp{};
    bp.e820_entries = 3;
    // 140 records leave 12 for the node, one more than its room, which gives -12. Having no node
    // at all gives the same code.
    setup_data *small = pool.make(0, 11 * sizeof(boot_e820_entry));
    EXPECT_EQ(e820_store_with_overflow(&bp, 140, small, 11), -12);
    EXPECT_EQ(e820_store_with_overflow(&bp, 140, nullptr, 0), -12);
    EXPECT_EQ(bp.e820_entries, 3);
    EXPECT_EQ(bp.hdr.setup_data, 0u);

    setup_data *loop = pool.make(0x99);
    loop->next = addr(loop);
    bp.hdr.setup_data = addr(loop);
    // This node is large enough, so the failure now comes from the cyclic chain. The stored count
    // must still be 3, so a failed append may not leave a new count behind.
    setup_data *extra = pool.make(0, 12 * sizeof(boot_e820_entry));
    EXPECT_EQ(e820_store_with_overflow(&bp, 140, extra, 12), -22);
    EXPECT_EQ(bp.e820_entries, 3);
    EXPECT_EQ(loop->next, addr(loop));
}

TEST(BootParamsLayout, ImageBytesLineUpWithTheHeader)
{
    // The setup header is the image's bytes 0x1f1..0x26b: a raw image sector
    // copied over the block puts "HdrS" into hdr.header and 0xaa55 into
    // boot_flag.
    u8 raw[BOOT_PARAMS_SIZE] = {};
    // The fields are little-endian: 0x55 at 0x1fe and 0xaa at 0x1ff read back as 0xaa55, and the
    // bytes of "HdrS" read as 0x53726448.
    raw[0x1fe] = 0x55;
    raw[0x1ff] = 0xaa;
    std::memcpy(raw + 0x202, "HdrS", 4);
    raw[0x1ef] = 0xff;
    boot_params bp;
    // Copies sizeof(bp) bytes, so the structure must not be larger than the raw block.
    std::memcpy(&bp, raw, sizeof(bp));
    EXPECT_EQ(bp.hdr.boot_flag, 0xaa55);
    EXPECT_EQ(bp.hdr.header, 0x53726448u);
    EXPECT_EQ(bp.sentinel, 0xff);
    efi_info e{};
    // The loader signature is four ASCII characters stored in an integer, and the constants must
    // match their little-endian value.
    std::memcpy(&e.efi_loader_signature, "EL64", 4);
    EXPECT_EQ(e.efi_loader_signature, LOADER_SIG_EFI64);
    std::memcpy(&e.efi_loader_signature, "EL32", 4);
    EXPECT_EQ(e.efi_loader_signature, LOADER_SIG_EFI32);
}

} // namespace
