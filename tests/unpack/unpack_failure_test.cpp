// Failure cases of the unpacker: each gives its exact message, and the boot
// heap's live count is back where it was afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "decompressor/runtime/boot_heap.h"
#include "tests/unpack/payload_fixture.h"
#include "tools/payload/elf64.h"
#include "tools/payload/payload_pack.h"

using namespace unpack_test;

namespace {

// The test kernel split into its ELF image and relocation table, so that
// cases can change one and pack again.
struct kernel_parts {
    std::vector<uint8_t> elf;
    payload::packed_payload packed;
};

const kernel_parts &parts()
{
    static kernel_parts k = [] {
        kernel_parts p;
        p.elf = read_file(TEST_KERNEL_ELF);
        std::string err = payload::pack_kernel(p.elf, &p.packed);
        if (!err.empty())
            std::abort();
        return p;
    }();
    return k;
}

// A payload under test: the decompressed data, the member made from it,
// the constants, and how to run it.
struct payload_case {
    std::vector<uint8_t> data;      // decompressed bytes
    std::vector<uint8_t> member;    // what the unpacker reads
    payload_constants_record c = {};
    uint64_t reloc_limit = 0;
    uint64_t virt_addr = KERNEL_LOAD_PHYS + 0x200000;
    bool null_output = false;
    int heap_taken_before = 0;      // bytes taken from the heap (and kept) before the call
};


std::vector<uint8_t> table_of(const payload::reloc_lists &l)
{
    return payload::reloc_table_bytes(l);
}

payload_case with_data(std::vector<uint8_t> data)
{
    payload_case pc;
    pc.data = std::move(data);
    pc.member = gzip(pc.data);
    pc.c.kernel_image_footprint = parts().packed.layout.footprint;
    pc.c.kernel_text_size = parts().packed.layout.text_size;
    pc.c.payload_input_length = (uint32_t)pc.member.size();
    pc.c.payload_output_length = (uint32_t)pc.data.size();
    pc.reloc_limit = parts().packed.layout.reloc_limit;
    return pc;
}

// The test kernel with its own lists, or with lists changed by edit.
payload_case kernel_with(const std::function<void(std::vector<uint8_t> &elf, payload::reloc_lists &)> &edit)
{
    std::vector<uint8_t> elf = parts().elf;
    payload::reloc_lists lists = parts().packed.lists;
    edit(elf, lists);
    std::vector<uint8_t> data = elf;
    std::vector<uint8_t> table = table_of(lists);
    data.insert(data.end(), table.begin(), table.end());
    return with_data(std::move(data));
}

uint32_t entry_for(uint64_t offset)
{
    return (uint32_t)(KERNEL_LINK_VIRT + offset);
}

struct failure {
    const char *name;
    std::function<payload_case()> make;
    const char *error;   // message passed to the callback, or null
    const char *fatal;   // message passed to boot_fatal, or null
};

void PrintTo(const failure &f, std::ostream *os)
{
    *os << f.name;
}

class UnpackFailure : public ::testing::TestWithParam<failure> {};

TEST_P(UnpackFailure, ReportsExactlyItsMessageAndReleasesTheHeap)
{
    const failure &f = GetParam();
    heap_reset();
    payload_case pc = f.make();
    payload_source src = {pc.member.data(), &pc.c, pc.reloc_limit};
    out_buffer out(std::max<uint64_t>(pc.c.payload_output_length, pc.c.kernel_image_footprint) + 16);

    void *held = nullptr;
    if (pc.heap_taken_before) {
        boot_heap_start = (uint64_t)(uintptr_t)boot_heap_area;
        boot_heap_end = boot_heap_start + BOOT_HEAP_SIZE;
        held = boot_heap_alloc(pc.heap_taken_before);
        ASSERT_NE(held, nullptr);
    }
    int live_before = boot_heap_live;
    uint64_t r = run_unpack(&src, pc.null_output ? nullptr : out.data, pc.virt_addr);

    if (f.error) {
        EXPECT_EQ(r, UNPACK_FAILED);
        ASSERT_EQ(capture().errors.size(), 1u);
        EXPECT_EQ(capture().errors[0], f.error);
        EXPECT_EQ(capture().fatal, "");
    } else if (f.fatal) {
        EXPECT_EQ(r, STOPPED);
        EXPECT_TRUE(capture().errors.empty());
        EXPECT_EQ(capture().fatal, f.fatal);
    } else {
        EXPECT_NE(r, UNPACK_FAILED);
        EXPECT_NE(r, STOPPED);
        EXPECT_TRUE(capture().errors.empty());
        EXPECT_EQ(capture().fatal, "");
    }
    EXPECT_EQ(boot_heap_live, live_before);
    if (held)
        boot_heap_free(held);
    EXPECT_EQ(boot_heap_live, 0);
}

payload_case real()
{
    return kernel_with([](std::vector<uint8_t> &, payload::reloc_lists &) {});
}

const failure failures[] = {
    {"NotGzip", [] { payload_case pc = real(); pc.member[0] = 0x1e; return pc; }, UNPACK_MSG_NOT_GZIP, nullptr},
    {"WrongMethod", [] { payload_case pc = real(); pc.member[2] = 7; return pc; }, UNPACK_MSG_NOT_GZIP, nullptr},
    {"NineBytes", [] { payload_case pc = real(); pc.c.payload_input_length = 9; return pc; },
     UNPACK_MSG_NOT_GZIP, nullptr},
    {"NameRunsToTheEnd",
     [] {
         payload_case pc = real();
         pc.member.resize(10);
         pc.member[3] = 0x08;
         for (char ch : std::string("kernel.elf"))
             pc.member.push_back((uint8_t)ch);
         pc.c.payload_input_length = (uint32_t)pc.member.size();
         return pc;
     },
     UNPACK_MSG_HEADER, nullptr},
    {"NameThenDeflateData",
     [] {
         payload_case pc = real();
         std::vector<uint8_t> m(pc.member.begin(), pc.member.begin() + 10);
         m[3] = 0x08;
         for (char ch : std::string("kernel.elf"))
             m.push_back((uint8_t)ch);
         m.push_back(0);
         m.insert(m.end(), pc.member.begin() + 10, pc.member.end());
         pc.member = m;
         pc.c.payload_input_length = (uint32_t)m.size();
         return pc;
     },
     nullptr, nullptr},
    {"WrongTrailerStillUnpacks",
     [] {
         payload_case pc = real();
         for (size_t i = pc.member.size() - 8; i < pc.member.size(); i++)
             pc.member[i] ^= 0xff;
         return pc;
     },
     nullptr, nullptr},
    {"InputEndsEarly",
     [] { payload_case pc = real(); pc.c.payload_input_length = (uint32_t)(pc.member.size() / 2); return pc; },
     UNPACK_MSG_READ, nullptr},
    {"CorruptDeflateData",
     [] { payload_case pc = real(); pc.member[10] |= 0x06; return pc; },  // reserved block type 3
     UNPACK_MSG_INFLATE, nullptr},
    {"MoreOutputThanTheLength",
     [] { payload_case pc = real(); pc.c.payload_output_length -= 0x1000; return pc; },
     UNPACK_MSG_INFLATE, nullptr},
    {"ZeroOutputLength", [] { payload_case pc = real(); pc.c.payload_output_length = 0; return pc; },
     UNPACK_MSG_NO_LENGTH, nullptr},
    {"NoOutputBuffer", [] { payload_case pc = real(); pc.null_output = true; return pc; },
     UNPACK_MSG_NO_OUTPUT, nullptr},
    {"HeapExhaustedForZStream",
     [] { payload_case pc = real(); pc.heap_taken_before = BOOT_HEAP_SIZE - 64; return pc; },
     UNPACK_MSG_NO_ZSTREAM, nullptr},
    {"HeapExhaustedForWorkspace",
     [] { payload_case pc = real(); pc.heap_taken_before = BOOT_HEAP_SIZE - UNPACK_WORKSPACE_SIZE; return pc; },
     UNPACK_MSG_NO_WORKSPACE, nullptr},
    {"HeapExhaustedForPhdrs",
     [] {
         payload_case pc = real();
         // Room for the zlib blocks, none left for the program headers
         // after them while this block stays live.
         pc.heap_taken_before = BOOT_HEAP_SIZE - UNPACK_WORKSPACE_SIZE - 0x100;
         return pc;
     },
     nullptr, UNPACK_MSG_NO_PHDRS},
    {"NotAnElf",
     [] {
         return kernel_with([](std::vector<uint8_t> &elf, payload::reloc_lists &) { elf[1] = 'e'; });
     },
     nullptr, UNPACK_MSG_NOT_ELF},
    {"MisalignedLoadSegment",
     [] {
         return kernel_with([](std::vector<uint8_t> &elf, payload::reloc_lists &) {
             elf::Ehdr eh;
             std::memcpy(&eh, elf.data(), sizeof(eh));
             uint64_t align = 0x1000;
             std::memcpy(&elf[eh.e_phoff + 56 + 0x30], &align, 8);  // second PT_LOAD
         });
     },
     nullptr, UNPACK_MSG_ALIGN},
    {"Reloc32AtTheLimit",
     [] {
         return kernel_with([](std::vector<uint8_t> &, payload::reloc_lists &l) {
             l.reloc_list_32.push_back(entry_for(parts().packed.layout.reloc_limit));
         });
     },
     nullptr, UNPACK_MSG_REL32},
    {"Reloc32EndingAtTheLimit",
     [] {
         return kernel_with([](std::vector<uint8_t> &, payload::reloc_lists &l) {
             l.reloc_list_32.push_back(entry_for(parts().packed.layout.reloc_limit - 4));
         });
     },
     nullptr, nullptr},
    {"Reloc32CrossingTheLimit",
     [] {
         return kernel_with([](std::vector<uint8_t> &, payload::reloc_lists &l) {
             l.reloc_list_32.push_back(entry_for(parts().packed.layout.reloc_limit - 3));
         });
     },
     nullptr, UNPACK_MSG_REL32},
    {"Reloc32BelowTheKernel",
     [] {
         return kernel_with([](std::vector<uint8_t> &, payload::reloc_lists &l) {
             l.reloc_list_32.insert(l.reloc_list_32.begin(), entry_for(0) - 4);
         });
     },
     nullptr, UNPACK_MSG_REL32},
    {"InverseReloc32Outside",
     [] {
         return kernel_with([](std::vector<uint8_t> &, payload::reloc_lists &l) {
             l.reloc_list_inverse_32.push_back(entry_for(parts().packed.layout.reloc_limit));
         });
     },
     nullptr, UNPACK_MSG_INV32},
    {"Reloc64EndingAtTheLimit",
     [] {
         return kernel_with([](std::vector<uint8_t> &, payload::reloc_lists &l) {
             l.reloc_list_64.push_back(entry_for(parts().packed.layout.reloc_limit - 8));
         });
     },
     nullptr, nullptr},
    {"Reloc64WholeFieldPastTheLimit",
     [] {
         return kernel_with([](std::vector<uint8_t> &, payload::reloc_lists &l) {
             l.reloc_list_64.push_back(entry_for(parts().packed.layout.reloc_limit - 4));
         });
     },
     nullptr, UNPACK_MSG_REL64},
    {"Reloc64Outside",
     [] {
         return kernel_with([](std::vector<uint8_t> &, payload::reloc_lists &l) {
             l.reloc_list_64.push_back(entry_for(parts().packed.layout.reloc_limit + 0x100000));
         });
     },
     nullptr, UNPACK_MSG_REL64},
    {"EmptyListsAreAllowed",
     [] {
         return kernel_with([](std::vector<uint8_t> &, payload::reloc_lists &l) {
             l.reloc_list_64.clear();
             l.reloc_list_inverse_32.clear();
             l.reloc_list_32.clear();
         });
     },
     nullptr, nullptr},
    {"OutsideEntryUnreadWithoutDelta",
     [] {
         payload_case pc = kernel_with([](std::vector<uint8_t> &, payload::reloc_lists &l) {
             l.reloc_list_64.push_back(entry_for(parts().packed.layout.reloc_limit + 0x100000));
         });
         pc.virt_addr = KERNEL_LOAD_PHYS;
         return pc;
     },
     nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnpackFailure, ::testing::ValuesIn(failures),
                         [](const ::testing::TestParamInfo<failure> &i) { return std::string(i.param.name); });

} // namespace
