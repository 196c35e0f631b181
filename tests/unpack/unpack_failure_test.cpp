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
    {"Reloc32EndingAtTheLimit",
     [] {
         return kernel_with([](std::vector<uint8_t> &, payload::reloc_lists &l) {
             l.reloc_list_32.push_back(entry_for(parts().packed.layout.reloc_limit - 4));
         });
     },
     nullptr, nullptr},
    {"Reloc32BelowTheKernel",
     [] {
         return kernel_with([](std::vector<uint8_t> &, payload::reloc_lists &l) {
             l.reloc_list_32.insert(l.reloc_list_32.begin(), entry_for(0) - 4);
         });
     },
     nullptr, UNPACK_MSG_REL32},
    {"Reloc64EndingAtTheLimit",
     [] {
         return kernel_with([](std::vector<uint8_t> &, payload::reloc_lists &l) {
             l.reloc_list_64.push_back(entry_for(parts().packed.layout.reloc_limit - 8));
         });
     },
     nullptr, nullptr},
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

// Targets at and around the relocation limit. The limit itself is a valid
// target (the fields there still lie inside the output buffer, which
// extends past the limit); one byte further halts with the list's message.
// Where the limit reaches the end of the buffer, a field must still fit
// inside the buffer.
enum reloc_list_kind { LIST_32, LIST_INVERSE_32, LIST_64 };

struct bound_case {
    const char *name;
    reloc_list_kind list;
    int64_t from_limit;          // target offset - limit
    bool limit_at_buffer_end;    // limit = max(output length, footprint)
    const char *fatal;           // null: applied
};

void PrintTo(const bound_case &b, std::ostream *os)
{
    *os << b.name;
}

class UnpackRelocationBound : public ::testing::TestWithParam<bound_case> {};

payload_case with_one_entry(reloc_list_kind list, uint64_t offset)
{
    return kernel_with([&](std::vector<uint8_t> &, payload::reloc_lists &l) {
        std::vector<uint32_t> &dest = list == LIST_32           ? l.reloc_list_32
                                      : list == LIST_INVERSE_32 ? l.reloc_list_inverse_32
                                                                : l.reloc_list_64;
        dest.push_back(entry_for(offset));   // the highest address: listed last
    });
}

uint64_t field_value(const uint8_t *p, reloc_list_kind list)
{
    uint64_t v = 0;
    std::memcpy(&v, p, list == LIST_64 ? 8 : 4);
    return v;
}

TEST_P(UnpackRelocationBound, LimitIncludedAndFieldsInsideTheBuffer)
{
    const bound_case &b = GetParam();
    const uint64_t delta = 0x200000;
    payload_case pc = with_one_entry(b.list, 0);   // sizes only
    uint64_t buffer = std::max<uint64_t>(pc.c.payload_output_length, pc.c.kernel_image_footprint);
    uint64_t limit = b.limit_at_buffer_end ? buffer : parts().packed.layout.reloc_limit;
    uint64_t offset = limit + b.from_limit;
    pc = with_one_entry(b.list, offset);
    pc.reloc_limit = limit;
    payload_source src = {pc.member.data(), &pc.c, pc.reloc_limit};

    // The field as placed, before any relocation (delta 0 reads no entry).
    heap_reset();
    out_buffer before(buffer + 16);
    ASSERT_NE(run_unpack(&src, before.data, KERNEL_LOAD_PHYS), STOPPED);

    heap_reset();
    out_buffer after(buffer + 16);
    uint64_t r = run_unpack(&src, after.data, KERNEL_LOAD_PHYS + delta);
    if (b.fatal) {
        EXPECT_EQ(r, STOPPED);
        EXPECT_EQ(capture().fatal, b.fatal);
        return;
    }
    ASSERT_NE(r, STOPPED) << capture().fatal;
    uint64_t was = field_value(before.data + offset, b.list);
    uint64_t now = field_value(after.data + offset, b.list);
    switch (b.list) {
    case LIST_32: EXPECT_EQ(now, (uint32_t)(was + delta)); break;
    case LIST_INVERSE_32: EXPECT_EQ(now, (uint32_t)(was - delta)); break;
    case LIST_64: EXPECT_EQ(now, was + delta); break;
    }
    // Nothing past the buffer was written.
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(after.data[buffer + i], 0xa5) << i;
}

const bound_case bound_cases[] = {
    {"Reloc32AtTheLimit", LIST_32, 0, false, nullptr},
    {"Reloc32CrossingTheLimit", LIST_32, -3, false, nullptr},
    {"Reloc32OneBytePastTheLimit", LIST_32, 1, false, UNPACK_MSG_REL32},
    {"InverseReloc32AtTheLimit", LIST_INVERSE_32, 0, false, nullptr},
    {"InverseReloc32OneBytePastTheLimit", LIST_INVERSE_32, 1, false, UNPACK_MSG_INV32},
    {"Reloc64AtTheLimit", LIST_64, 0, false, nullptr},
    {"Reloc64OneBytePastTheLimit", LIST_64, 1, false, UNPACK_MSG_REL64},
    {"Reloc32EndingAtTheBufferEnd", LIST_32, -4, true, nullptr},
    {"Reloc32LeavingTheBuffer", LIST_32, -3, true, UNPACK_MSG_REL32},
    {"Reloc64EndingAtTheBufferEnd", LIST_64, -8, true, nullptr},
    {"Reloc64LeavingTheBuffer", LIST_64, -4, true, UNPACK_MSG_REL64},
    {"InverseReloc32AtTheBufferEnd", LIST_INVERSE_32, 0, true, UNPACK_MSG_INV32},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnpackRelocationBound, ::testing::ValuesIn(bound_cases),
                         [](const ::testing::TestParamInfo<bound_case> &i) { return std::string(i.param.name); });

} // namespace
