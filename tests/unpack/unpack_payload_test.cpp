// The real test-kernel payload, as the build packed it: the unpacked
// segments equal the ELF's own bytes, and relocation for a delta changes
// exactly the fields the ELF's relocation records name, by that delta.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "decompressor/runtime/boot_heap.h"
#include "tests/unpack/packed_constants.h"
#include "tests/unpack/payload_fixture.h"
#include "tools/payload/elf64.h"
#include "tools/payload/payload_pack.h"

using namespace unpack_test;

namespace {

struct real_payload {
    std::vector<uint8_t> elf, gz;
    payload_constants_record constants = {};
    uint64_t reloc_limit = 0;
    size_t buffer_size = 0;
};

const real_payload &the_payload()
{
    static real_payload p = [] {
        real_payload r;
        r.elf = read_file(TEST_KERNEL_ELF);
        r.gz = read_file(std::string(TEST_PAYLOAD_DIR) + "/kernel-payload.gz");
        auto c = read_constants(std::string(TEST_PAYLOAD_DIR) + "/payload.constants");
        r.constants.kernel_image_footprint = c["kernel_image_footprint"];
        r.constants.kernel_text_size = c["kernel_text_size"];
        r.constants.payload_input_length = (uint32_t)c["payload_input_length"];
        r.constants.payload_output_length = (uint32_t)c["payload_output_length"];
        r.reloc_limit = c["kernel_reloc_limit"];
        r.buffer_size = std::max<uint64_t>(r.constants.payload_output_length, r.constants.kernel_image_footprint);
        return r;
    }();
    return p;
}

class RealPayload : public ::testing::Test {
protected:
    void SetUp() override
    {
        heap_reset();
        const real_payload &p = the_payload();
        ASSERT_FALSE(p.elf.empty());
        ASSERT_EQ(p.gz.size(), p.constants.payload_input_length);
        src = {p.gz.data(), &p.constants, p.reloc_limit};
    }
    payload_source src;
};

TEST_F(RealPayload, SegmentsEqualTheElfsOwnBytes)
{
    const real_payload &p = the_payload();
    out_buffer out(p.buffer_size);
    uint64_t entry = run_unpack(&src, out.data, KERNEL_LOAD_PHYS);
    ASSERT_TRUE(capture().errors.empty()) << capture().errors[0];
    ASSERT_TRUE(capture().fatal.empty()) << capture().fatal;

    elf::Ehdr eh;
    std::memcpy(&eh, p.elf.data(), sizeof(eh));
    EXPECT_EQ(entry, eh.e_entry - KERNEL_LOAD_PHYS);
    EXPECT_NE(entry, 0u);
    // The heap was set up on first use (the EFI road's case).
    EXPECT_EQ(boot_heap_start, (uint64_t)(uintptr_t)boot_heap_area);
    EXPECT_EQ(boot_heap_end, boot_heap_start + BOOT_HEAP_SIZE);
    int loads = 0;
    for (unsigned i = 0; i < eh.e_phnum; i++) {
        elf::Phdr ph;
        std::memcpy(&ph, p.elf.data() + eh.e_phoff + i * sizeof(ph), sizeof(ph));
        if (ph.p_type != elf::PT_LOAD)
            continue;
        loads++;
        ASSERT_LE(ph.p_paddr - KERNEL_LOAD_PHYS + ph.p_filesz, out.size);
        EXPECT_EQ(0, std::memcmp(out.data + ph.p_paddr - KERNEL_LOAD_PHYS, p.elf.data() + ph.p_offset,
                                 ph.p_filesz))
            << "segment " << i;
    }
    EXPECT_EQ(loads, 3);
    EXPECT_EQ(boot_heap_live, 0);
    EXPECT_EQ(boot_heap_next, boot_heap_start);
}

TEST_F(RealPayload, RelocationChangesExactlyTheRecordedFields)
{
    const real_payload &p = the_payload();
    std::map<uint64_t, field_change> changes = expected_changes(p.elf);
    ASSERT_GE(changes.size(), 6u);  // the probes at least

    elf::Ehdr eh;
    std::memcpy(&eh, p.elf.data(), sizeof(eh));
    const uint64_t entry = eh.e_entry - KERNEL_LOAD_PHYS;
    out_buffer base(p.buffer_size);
    ASSERT_EQ(run_unpack(&src, base.data, KERNEL_LOAD_PHYS), entry);

    std::mt19937_64 rng(std::random_device{}());
    uint64_t random_delta = (1 + rng() % 500) * 0x200000;
    for (uint64_t delta : {uint64_t(0), uint64_t(0x200000), random_delta}) {
        SCOPED_TRACE("delta " + std::to_string(delta));
        heap_reset();
        out_buffer out(p.buffer_size);
        ASSERT_EQ(run_unpack(&src, out.data, KERNEL_LOAD_PHYS + delta), entry) << capture().fatal;
        EXPECT_EQ(boot_heap_live, 0);

        std::vector<uint8_t> expected(base.data, base.data + base.size);
        for (const auto &[at, c] : changes) {
            if (c.width == 8) {
                uint64_t v;
                std::memcpy(&v, &expected[at], 8);
                v += c.sign * (int64_t)delta;
                std::memcpy(&expected[at], &v, 8);
            } else {
                uint32_t v;
                std::memcpy(&v, &expected[at], 4);
                v += (uint32_t)(c.sign * (int64_t)delta);
                std::memcpy(&expected[at], &v, 4);
            }
        }
        size_t differing = 0;
        for (size_t i = 0; i < out.size; i++) {
            if (out.data[i] != base.data[i])
                differing++;
            if (out.data[i] != expected[i]) {
                ADD_FAILURE() << "byte " << std::hex << i << " is " << int(out.data[i]) << ", expected "
                              << int(expected[i]);
                break;
            }
        }
        if (delta)
            EXPECT_GT(differing, 0u);
        else
            EXPECT_EQ(differing, 0u);
    }
}

// A PT_LOAD without file bytes (memory only) may name any file offset up to
// the end of the file, and the packer takes it; its offset may lie past the
// last byte that a segment with file bytes brings. What the packer takes
// must unpack: the payload reaches at least to every PT_LOAD's offset.
TEST(PackedKernel, AMemoryOnlySegmentPastTheLastFileBytesUnpacks)
{
    std::vector<uint8_t> elf = read_file(TEST_KERNEL_ELF);
    elf::Ehdr eh;
    std::memcpy(&eh, elf.data(), sizeof(eh));
    uint64_t file_end = 0, mem_end = 0;
    unsigned note = eh.e_phnum;
    for (unsigned i = 0; i < eh.e_phnum; i++) {
        elf::Phdr ph;
        std::memcpy(&ph, elf.data() + eh.e_phoff + i * sizeof(ph), sizeof(ph));
        if (ph.p_type == elf::PT_LOAD) {
            file_end = std::max<uint64_t>(file_end, ph.p_offset + ph.p_filesz);
            mem_end = std::max<uint64_t>(mem_end, ph.p_paddr + ph.p_memsz);
        } else if (note == eh.e_phnum) {
            note = i;
        }
    }
    ASSERT_LT(note, eh.e_phnum) << "the test kernel has no header besides its PT_LOADs";
    ASSERT_LT(file_end + 0x2000, elf.size()) << "the test kernel's file ends at its last loaded byte";
    // The header after the PT_LOADs becomes one more, 2 MiB-aligned above
    // them, with 4 KiB of memory and no file bytes at an offset between the
    // last loaded byte and the end of the file.
    elf::Phdr mem = {};
    mem.p_type = elf::PT_LOAD;
    mem.p_flags = 6; // RW
    mem.p_paddr = (mem_end + 0x1fffff) & ~0x1fffffull;
    mem.p_vaddr = KERNEL_LINK_VIRT + (mem.p_paddr - KERNEL_LOAD_PHYS);
    mem.p_offset = file_end + 0x1000;
    mem.p_memsz = 0x1000;
    mem.p_align = 0x200000;
    std::memcpy(elf.data() + eh.e_phoff + note * sizeof(mem), &mem, sizeof(mem));

    payload::packed_payload p;
    ASSERT_EQ(payload::pack_kernel(elf, &p), "");
    payload_constants_record c = constants_of(p);
    payload_source src = {p.gzip.data(), &c, p.layout.reloc_limit};
    heap_reset();
    out_buffer out(std::max<uint64_t>(c.payload_output_length, c.kernel_image_footprint));
    EXPECT_EQ(run_unpack(&src, out.data, KERNEL_LOAD_PHYS), eh.e_entry - KERNEL_LOAD_PHYS) << capture().fatal;
    EXPECT_EQ(capture().fatal, "");
}

} // namespace
