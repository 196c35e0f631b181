// The extraction driver over a synthetic machine with the real test-kernel
// payload: the kernel lands at the chosen place, relocated for the chosen
// virtual address, and the entry's address comes back.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "decompressor/runtime/boot_heap.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/extract/extract.h"
#include "decompressor/placement/kaslr.h"
#include "decompressor/unpack/unpack.h"
#include "machine.h"

namespace {

constexpr u64 M = 1ull << 20;
constexpr u64 kRamSize = 128 * M;
// RAM of the synthetic machine: real host memory below the 64 TiB limit of
// the placement, at a fixed address outside the sanitizer's shadow.
constexpr u64 kRamBase = 0x200000000000ull;
constexpr u64 kInitSize = 32 * M;

std::vector<uint8_t> read_file(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

u64 needed()
{
    u64 a = payload_build_constants.payload_output_length;
    u64 b = payload_build_constants.kernel_image_footprint;
    return ((a > b ? a : b) + 2 * M - 1) & ~(2 * M - 1);
}

struct ExtractPayload : ::testing::Test {
    machine m;
    uint8_t *ram = nullptr;
    std::vector<uint8_t> elf = read_file(TEST_KERNEL_ELF);

    void SetUp() override
    {
        void *p = mmap((void *)kRamBase, kRamSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(p, (void *)kRamBase);
        ram = (uint8_t *)p;
        ASSERT_GE(elf.size(), sizeof(Elf64_Ehdr));
        m.add_e820(0, 0x9f000);
        m.add_e820(kRamBase, kRamSize);
        m.bp->hdr.init_size = kInitSize;
    }
    void TearDown() override { munmap(ram, kRamSize); }

    const Elf64_Ehdr &ehdr() const { return *(const Elf64_Ehdr *)elf.data(); }
    u64 run(u64 head_output) { return extract_payload(m.bp, (u8 *)(uintptr_t)head_output); }

    // Every PT_LOAD segment's file bytes at dest + p_paddr - 16 MiB.
    void expect_segments_at(const uint8_t *dest) const
    {
        const Elf64_Ehdr &eh = ehdr();
        int loads = 0;
        for (int i = 0; i < eh.e_phnum; i++) {
            const auto *ph = (const Elf64_Phdr *)(elf.data() + eh.e_phoff + i * sizeof(Elf64_Phdr));
            if (ph->p_type != PT_LOAD)
                continue;
            loads++;
            EXPECT_EQ(memcmp(dest + ph->p_paddr - KERNEL_LOAD_PHYS, elf.data() + ph->p_offset,
                             ph->p_filesz),
                      0)
                << "segment " << i;
        }
        EXPECT_GT(loads, 0);
    }
};

TEST_F(ExtractPayload, NokaslrUnpacksAtTheHeadOutputUnrelocated)
{
    m.set_cmdline("console=ttyS0 nokaslr");
    u64 entry = run(kRamBase);
    EXPECT_EQ(m.serial, "\n\nKASLR disabled: 'nokaslr' on cmdline.\n\n");
    EXPECT_EQ(entry, kRamBase + ehdr().e_entry - KERNEL_LOAD_PHYS);
    EXPECT_FALSE(m.bp->hdr.loadflags & LOADFLAG_RANDOMIZED);
    expect_segments_at(ram);
    EXPECT_EQ(boot_heap_live, 0);
}

TEST_F(ExtractPayload, KernelLandsAtTheChosenSlotRelocatedForTheChosenOffset)
{
    // Slots start above the decompressor's range [payload, head + init_size):
    // (96 MiB - needed) / 2 MiB + 1 of them; the virtual offsets number
    // (0x3f000000 - needed) / 2 MiB + 1.
    const u64 slots = (kRamSize - kInitSize - needed()) / (2 * M) + 1;
    const u64 vslots = (0x3f000000 - needed()) / (2 * M) + 1;
    m.set_cmdline("console=ttyS0");
    the_random().values = {slots + 10, 3};
    u64 entry = run(kRamBase);

    const u64 chosen = kRamBase + kInitSize + 10 * 2 * M;
    const u64 virt = KERNEL_LOAD_PHYS + (3 % vslots) * 2 * M;
    EXPECT_EQ(m.serial, "");
    EXPECT_EQ(kaslr_slot_total, slots);
    EXPECT_EQ(entry, chosen + ehdr().e_entry - KERNEL_LOAD_PHYS);
    EXPECT_TRUE(m.bp->hdr.loadflags & LOADFLAG_RANDOMIZED);
    EXPECT_EQ(the_random().purposes, (std::vector<std::string>{"Physical", "Virtual"}));

    // The same payload unpacked on its own for the same virtual address is
    // byte for byte what the driver left at the chosen place ...
    void *ref = aligned_alloc(2 * M, needed());
    memset(ref, 0, needed());
    payload_source src = {kernel_payload, &payload_build_constants, kernel_reloc_limit};
    ASSERT_EQ(unpack_kernel_from(&src, (u8 *)ref, virt, boot_fatal),
              ehdr().e_entry - KERNEL_LOAD_PHYS);
    const uint8_t *placed = ram + (chosen - kRamBase);
    EXPECT_EQ(memcmp(placed, ref, payload_build_constants.payload_output_length), 0);
    // ... and differs from the unrelocated kernel: the relocations took.
    memset(ref, 0, needed());
    ASSERT_EQ(unpack_kernel_from(&src, (u8 *)ref, KERNEL_LOAD_PHYS, boot_fatal),
              ehdr().e_entry - KERNEL_LOAD_PHYS);
    EXPECT_NE(memcmp(placed, ref, payload_build_constants.payload_output_length), 0);
    free(ref);
    // Nothing outside the chosen destination was written.
    for (u64 i = 0; i < kRamSize; i += 4096) {
        if (i >= chosen - kRamBase && i < chosen - kRamBase + needed())
            continue;
        ASSERT_EQ(ram[i], 0) << "offset " << std::hex << i;
    }
}

} // namespace
