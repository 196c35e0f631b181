// The payload packer: the lists and member it makes from the test kernel,
// the init_size margin, and its refusals of kernels that break the build
// guarantees the unpacker relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/unpack/payload_fixture.h"
#include "tools/payload/elf64.h"
#include "tools/payload/payload_pack.h"

#include "zlib.h"

using namespace unpack_test;

namespace {

const std::vector<uint8_t> &kernel()
{
    static std::vector<uint8_t> k = read_file(TEST_KERNEL_ELF);
    return k;
}

template <typename T>
T *at(std::vector<uint8_t> &f, uint64_t off)
{
    return reinterpret_cast<T *>(f.data() + off);
}

elf::Phdr *phdr(std::vector<uint8_t> &f, unsigned i)
{
    return at<elf::Phdr>(f, at<elf::Ehdr>(f, 0)->e_phoff + i * sizeof(elf::Phdr));
}

elf::Shdr *shdr(std::vector<uint8_t> &f, unsigned i)
{
    return at<elf::Shdr>(f, at<elf::Ehdr>(f, 0)->e_shoff + i * sizeof(elf::Shdr));
}

// The section header whose name is name.
elf::Shdr *section(std::vector<uint8_t> &f, const char *name)
{
    elf::Ehdr *eh = at<elf::Ehdr>(f, 0);
    elf::Shdr *names = shdr(f, eh->e_shstrndx);
    for (unsigned i = 0; i < eh->e_shnum; i++) {
        elf::Shdr *s = shdr(f, i);
        if (std::strcmp((const char *)f.data() + names->sh_offset + s->sh_name, name) == 0)
            return s;
    }
    return nullptr;
}

elf::Rela *first_rela(std::vector<uint8_t> &f, const char *name)
{
    return at<elf::Rela>(f, section(f, name)->sh_offset);
}

// The end of the last PT_LOAD segment's file bytes.
uint64_t loaded_end(std::vector<uint8_t> f)
{
    uint64_t end = 0;
    for (unsigned i = 0; i < at<elf::Ehdr>(f, 0)->e_phnum; i++)
        if (phdr(f, i)->p_type == elf::PT_LOAD)
            end = std::max(end, phdr(f, i)->p_offset + phdr(f, i)->p_filesz);
    return end;
}

// The whole member inflated (raw inflate after its 10-byte header).
std::vector<uint8_t> inflated(const std::vector<uint8_t> &member, uint64_t length)
{
    std::vector<uint8_t> out(length + 1);
    z_stream s = {};
    s.zalloc = [](voidpf, uInt n, uInt size) -> voidpf { return std::calloc(n, size); };
    s.zfree = [](voidpf, voidpf p) { std::free(p); };
    EXPECT_EQ(inflateInit2(&s, -MAX_WBITS), Z_OK);
    s.next_in = const_cast<Bytef *>(member.data() + 10);
    s.avail_in = (uInt)(member.size() - 10);
    s.next_out = out.data();
    s.avail_out = (uInt)out.size();
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    inflateEnd(&s);
    return out;
}

TEST(PayloadPack, TestKernelListsAndMember)
{
    payload::packed_payload p;
    ASSERT_EQ(payload::pack_kernel(kernel(), &p), "");
    // The probes: two tables of two 64-bit, one 32-bit, one 32S and one
    // PC-relative field aimed at the fixed point.
    EXPECT_EQ(p.lists.reloc_list_64.size(), 4u);
    EXPECT_EQ(p.lists.reloc_list_32.size(), 4u);
    EXPECT_EQ(p.lists.reloc_list_inverse_32.size(), 2u);
    EXPECT_TRUE(std::is_sorted(p.lists.reloc_list_64.begin(), p.lists.reloc_list_64.end()));
    EXPECT_EQ(p.output_length, loaded_end(kernel()) + 4 * (3 + 4 + 4 + 2));
    elf::Ehdr eh;
    std::memcpy(&eh, kernel().data(), sizeof(eh));
    EXPECT_EQ(p.layout.entry_offset, eh.e_entry - 0x1000000);
    EXPECT_NE(p.layout.entry_offset, 0u);
    EXPECT_GT(p.layout.footprint, kernel().size());

    std::vector<uint8_t> table = payload::reloc_table_bytes(p.lists);
    auto word = [&](size_t i) {
        uint32_t v;
        std::memcpy(&v, &table[i * 4], 4);
        return v;
    };
    EXPECT_EQ(word(0), 0u);
    EXPECT_EQ(word(1), p.lists.reloc_list_64[0]);
    EXPECT_EQ(word(5), 0u);
    EXPECT_EQ(word(6), p.lists.reloc_list_inverse_32[0]);
    EXPECT_EQ(word(8), 0u);
    EXPECT_EQ(word(12), p.lists.reloc_list_32[3]);

    const std::vector<uint8_t> &g = p.gzip;
    ASSERT_GE(g.size(), 18u);
    // ID1 ID2 CM, FLG 0 (no name, no extra fields), MTIME 0; XFL and OS are
    // the compressor's and never read.
    EXPECT_EQ(std::vector<uint8_t>(g.begin(), g.begin() + 8),
              (std::vector<uint8_t>{0x1f, 0x8b, 8, 0, 0, 0, 0, 0}));
    uint32_t isize;
    std::memcpy(&isize, &g[g.size() - 4], 4);
    EXPECT_EQ(isize, p.output_length);
}

// The ELF part of the payload holds the file header, the program headers
// and the PT_LOAD file bytes at their own offsets, zeros elsewhere, and ends
// with the last segment's bytes: no section headers, symbols, debug
// information or relocation sections.
TEST(PayloadPack, CarriesOnlyWhatTheUnpackerReads)
{
    std::vector<uint8_t> k = kernel();
    payload::packed_payload p;
    ASSERT_EQ(payload::pack_kernel(k, &p), "");
    std::vector<uint8_t> data = inflated(p.gzip, p.output_length);
    ASSERT_EQ(data.size(), p.output_length);
    ASSERT_EQ(p.elf_length, loaded_end(k));
    std::vector<uint8_t> table = payload::reloc_table_bytes(p.lists);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + p.elf_length, data.end()), table);

    // What the unpacker reads is kept as it was, section-header fields of
    // the file header cleared.
    std::vector<uint8_t> want(p.elf_length, 0);
    elf::Ehdr eh = *at<elf::Ehdr>(k, 0);
    ASSERT_NE(eh.e_shoff, 0u);
    eh.e_shoff = 0;
    eh.e_shnum = 0;
    eh.e_shstrndx = 0;
    std::memcpy(want.data(), &eh, sizeof(eh));
    std::memcpy(want.data() + eh.e_phoff, k.data() + eh.e_phoff, eh.e_phnum * sizeof(elf::Phdr));
    unsigned loads = 0;
    for (unsigned i = 0; i < eh.e_phnum; i++) {
        const elf::Phdr *ph = phdr(k, i);
        if (ph->p_type != elf::PT_LOAD)
            continue;
        loads++;
        std::memcpy(want.data() + ph->p_offset, k.data() + ph->p_offset, ph->p_filesz);
    }
    EXPECT_EQ(loads, 3u);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), data.begin())) << "the ELF part differs";
    EXPECT_LT(p.output_length, k.size());
}

// A kernel compiled with -g (the test kernel) and the same kernel compiled
// without give the same member byte for byte.
TEST(PayloadPack, DebugInformationChangesNothing)
{
    std::vector<uint8_t> plain = read_file(TEST_KERNEL_NODEBUG_ELF);
    ASSERT_GT(kernel().size(), plain.size() + 0x1000) << "the test kernel carries no debug information";
    payload::packed_payload with_g, without;
    ASSERT_EQ(payload::pack_kernel(kernel(), &with_g), "");
    ASSERT_EQ(payload::pack_kernel(plain, &without), "");
    EXPECT_EQ(with_g.gzip, without.gzip);
    EXPECT_EQ(with_g.output_length, without.output_length);
}

TEST(PayloadPack, ExtractionMargin)
{
    // The numbers of a large kernel: 0xf75000 of image span plus the margin
    // gives its init_size 0x4207000.
    EXPECT_EQ(0xf75000 + payload::extraction_margin(0x41419f4, 0xf11bb2), 0x4207000u);
    EXPECT_EQ(payload::extraction_margin(0x1000, 0x100000), 0u);
    EXPECT_EQ(payload::extraction_margin(0, 0) % 0x1000, 0u);
}

// The head code's tightest layout: the member starts margin bytes into the
// buffer whose start receives the inflated bytes. zlib (the image's own
// build) inflates it in one call, as the unpacker does; the output must
// never overtake the input still to be read.
bool inflates_in_place(const std::vector<uint8_t> &member, const std::vector<uint8_t> &data,
                       uint64_t margin)
{
    std::vector<uint8_t> buf(std::max<uint64_t>(margin + member.size(), data.size()));
    std::memcpy(buf.data() + margin, member.data(), member.size());
    z_stream s = {};
    s.zalloc = [](voidpf, uInt n, uInt size) -> voidpf { return std::calloc(n, size); };
    s.zfree = [](voidpf, voidpf p) { std::free(p); };
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK)
        return false;
    s.next_in = buf.data() + margin + 10;  // FLG 0: deflate data after the fixed header
    s.avail_in = (uInt)(member.size() - 10);
    s.next_out = buf.data();
    s.avail_out = (uInt)data.size();
    int rc = inflate(&s, Z_NO_FLUSH);
    inflateEnd(&s);
    return rc == Z_STREAM_END && s.total_out == data.size() &&
           std::memcmp(buf.data(), data.data(), data.size()) == 0;
}

struct in_place_case {
    const char *name;
    std::function<std::vector<uint8_t>()> data;
};

void PrintTo(const in_place_case &c, std::ostream *os)
{
    *os << c.name;
}

class InPlace : public ::testing::TestWithParam<in_place_case> {};

TEST_P(InPlace, MemberUnpacksAtTheStatedMargin)
{
    std::vector<uint8_t> data = GetParam().data();
    std::vector<uint8_t> member;
    ASSERT_EQ(payload::gzip_member(data, &member), "");
    EXPECT_TRUE(inflates_in_place(member, data, payload::extraction_margin(data.size(), member.size())));
}

const in_place_case in_place_cases[] = {
    {"TestKernelPayload",
     [] {
         payload::packed_payload p;
         EXPECT_EQ(payload::pack_kernel(kernel(), &p), "");
         std::vector<uint8_t> d;
         EXPECT_EQ(payload::loaded_image(kernel(), &d), "");
         std::vector<uint8_t> t = payload::reloc_table_bytes(p.lists);
         d.insert(d.end(), t.begin(), t.end());
         return d;
     }},
    // The output races ahead through the zeros, then the input is read
    // byte for byte: the worst place for the two to meet.
    {"ZerosThenIncompressible",
     [] {
         std::vector<uint8_t> d(2 << 20, 0);
         uint64_t x = 0x9e3779b97f4a7c15ull;
         for (int i = 0; i < 256 << 10; i++) {
             x ^= x << 13;
             x ^= x >> 7;
             x ^= x << 17;
             d.push_back((uint8_t)x);
         }
         return d;
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, InPlace, ::testing::ValuesIn(in_place_cases),
                         [](const ::testing::TestParamInfo<in_place_case> &i) { return std::string(i.param.name); });

struct refusal {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> edit;
    const char *message;  // part of the refusal
};

void PrintTo(const refusal &r, std::ostream *os)
{
    *os << r.name;
}

class PackRefusal : public ::testing::TestWithParam<refusal> {};

TEST_P(PackRefusal, NamesTheFault)
{
    std::vector<uint8_t> k = kernel();
    GetParam().edit(k);
    payload::packed_payload p;
    std::string err = payload::pack_kernel(k, &p);
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
}

const refusal refusals[] = {
    {"NotElf", [](std::vector<uint8_t> &k) { k[0] = 0; }, "not an ELF file"},
    {"Elf32", [](std::vector<uint8_t> &k) { k[4] = 1; }, "not a little-endian ELF64 file"},
    {"Misaligned", [](std::vector<uint8_t> &k) { phdr(k, 1)->p_align = 0x1000; },
     "PT_LOAD segment 1 (file offset 0x400000, p_paddr 0x1200000, p_vaddr 0xffffffff81200000): p_align "
     "0x1000 is not a multiple of 2 MiB"},
    {"BelowPhysicalBase", [](std::vector<uint8_t> &k) { phdr(k, 0)->p_paddr = 0x800000; },
     "placed below the kernel's physical base"},
    {"Descending", [](std::vector<uint8_t> &k) { std::swap(*phdr(k, 0), *phdr(k, 1)); },
     "not in ascending physical order"},
    {"Overlapping", [](std::vector<uint8_t> &k) { phdr(k, 1)->p_paddr = phdr(k, 0)->p_paddr; },
     "overlaps PT_LOAD segment 0"},
    {"DestinationAboveSource", [](std::vector<uint8_t> &k) { phdr(k, 2)->p_paddr = 0x1700000; },
     "lies above its source at file offset 0x600000"},
    {"FileBytesPastEnd", [](std::vector<uint8_t> &k) { phdr(k, 2)->p_filesz = 0x10000000; },
     "exceeds p_memsz"},
    {"EntryOutsideText", [](std::vector<uint8_t> &k) { at<elf::Ehdr>(k, 0)->e_entry = 0x1200000; },
     "entry point 0x1200000"},
    {"UnknownRelocationType",
     [](std::vector<uint8_t> &k) {
         elf::Rela *r = first_rela(k, ".rela.data");
         r->r_info = (r->r_info & ~0xffffffffull) | 9;  // GOTPCREL
     },
     "relocation type 9 is not one the payload format can express"},
    {"FieldInZeroInitialisedData",
     [](std::vector<uint8_t> &k) { first_rela(k, ".rela.data")->r_offset = 0xffffffff81500000ull; },
     "relocation 0 of .rela.data (type 1, field 0xffffffff81500000): field lies outside"},
    {"FieldsOverlap",
     [](std::vector<uint8_t> &k) {
         elf::Rela *r = first_rela(k, ".rela.data");
         r[1].r_offset = r[0].r_offset + 4;
     },
     "patched twice"},
    {"NoRelocationsKept",
     [](std::vector<uint8_t> &k) {
         for (const char *n : {".rela.text", ".rela.rodata", ".rela.data"})
             section(k, n)->sh_type = 0;
     },
     "-Wl,-q"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PackRefusal, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<refusal> &i) { return std::string(i.param.name); });

} // namespace
