// Unpacker speed beside plain zlib inflate of the same member, on the test
// kernel's real payload and on a 30 MiB compressible ELF made here. Both
// sides use the same zlib build; the difference is the unpacker's header
// checks, segment placement and relocation pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decompressor/runtime/boot_heap.h"
#include "decompressor/unpack/unpack.h"
#include "tests/unpack/zlib_member.h"

#include "zlib.h"

void boot_fatal(const char *message)
{
    std::fprintf(stderr, "boot_fatal: %s\n", message);
    std::abort();
}

namespace {

struct bench_payload {
    std::vector<uint8_t> member;
    payload_constants_record c = {};
    uint64_t reloc_limit = 0;
    size_t buffer_size() const
    {
        return std::max<uint64_t>(c.payload_output_length, c.kernel_image_footprint);
    }
};

uint64_t constant(const std::string &file, const std::string &key)
{
    std::ifstream f(file);
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind(key + "=", 0) == 0)
            return std::strtoull(line.c_str() + key.size() + 1, nullptr, 16);
    }
    return 0;
}

const bench_payload &test_kernel()
{
    static bench_payload p = [] {
        bench_payload b;
        std::string dir = TEST_PAYLOAD_DIR;
        std::ifstream f(dir + "/kernel-payload.gz", std::ios::binary);
        b.member.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        std::string cons = dir + "/payload.constants";
        b.c.kernel_image_footprint = constant(cons, "kernel_image_footprint");
        b.c.kernel_text_size = constant(cons, "kernel_text_size");
        b.c.payload_input_length = (uint32_t)b.member.size();
        b.c.payload_output_length = (uint32_t)constant(cons, "payload_output_length");
        b.reloc_limit = constant(cons, "kernel_reloc_limit");
        return b;
    }();
    return p;
}


// A 30 MiB ELF: one 2 MiB-aligned PT_LOAD of code-like bytes (a mix of
// short byte patterns and random immediates, compressing about as well as
// machine code) and relocation lists of realistic density.
const bench_payload &large_kernel()
{
    static bench_payload p = [] {
        const uint64_t file_size = 30ull << 20, seg_off = 0x200000, seg_size = file_size - seg_off;
        std::vector<uint8_t> elf(file_size, 0);
        std::memcpy(elf.data(), "\x7f" "ELF\x02\x01\x01", 7);
        auto put = [&](uint64_t off, uint64_t v, int n) {
            for (int i = 0; i < n; i++)
                elf[off + i] = (uint8_t)(v >> (8 * i));
        };
        put(0x10, 2, 2);
        put(0x12, 62, 2);
        put(0x18, KERNEL_LOAD_PHYS + 0x100, 8);
        put(0x20, 64, 8);
        put(0x36, 56, 2);
        put(0x38, 1, 2);
        put(64, 1, 4);
        put(64 + 4, 5, 4);
        put(64 + 8, seg_off, 8);
        put(64 + 0x10, KERNEL_LINK_VIRT, 8);
        put(64 + 0x18, KERNEL_LOAD_PHYS, 8);
        put(64 + 0x20, seg_size, 8);
        put(64 + 0x28, seg_size + (8ull << 20), 8);
        put(64 + 0x30, 0x200000, 8);
        uint64_t x = 0x9e3779b97f4a7c15ull;
        auto rnd = [&] {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return x;
        };
        uint8_t patterns[64][8];
        for (auto &pat : patterns)
            for (auto &b : pat)
                b = (uint8_t)rnd();
        for (uint64_t pos = seg_off; pos < file_size;) {
            uint64_t r = rnd();
            unsigned len = 1 + (r & 7);
            const uint8_t *pat = patterns[(r >> 3) & 63];
            for (unsigned i = 0; i < len && pos < file_size; i++)
                elf[pos++] = pat[i];
            if (((r >> 9) & 7) == 0)  // an immediate now and then
                for (int i = 0; i < 4 && pos < file_size; i++)
                    elf[pos++] = (uint8_t)(r >> (16 + 8 * i));
        }
        // One 64-bit field per 128 bytes, one 32-bit per 256, one inverse
        // per 2 KiB: ascending, non-overlapping.
        std::vector<uint32_t> table = {0};
        for (uint64_t o = 0; o + 8 <= seg_size; o += 128)
            table.push_back((uint32_t)(KERNEL_LINK_VIRT + o));
        table.push_back(0);
        for (uint64_t o = 72; o + 4 <= seg_size; o += 2048)
            table.push_back((uint32_t)(KERNEL_LINK_VIRT + o));
        table.push_back(0);
        for (uint64_t o = 36; o + 4 <= seg_size; o += 256)
            table.push_back((uint32_t)(KERNEL_LINK_VIRT + o));
        std::vector<uint8_t> data = elf;
        data.resize(elf.size() + table.size() * 4);
        std::memcpy(data.data() + elf.size(), table.data(), table.size() * 4);
        bench_payload b;
        b.member = zlib_gzip_member(data, 6);
        b.c.kernel_image_footprint = seg_size + (8ull << 20);
        b.c.payload_input_length = (uint32_t)b.member.size();
        b.c.payload_output_length = (uint32_t)data.size();
        b.reloc_limit = seg_size;
        return b;
    }();
    return p;
}

uint8_t *aligned_buffer(size_t n)
{
    size_t rounded = (n + 0x1fffff) & ~(size_t)0x1fffff;
    uint8_t *p = (uint8_t *)std::aligned_alloc(0x200000, rounded);
    std::memset(p, 0, rounded);
    return p;
}

void ignore_error(const char *) {}

void run_unpacker(benchmark::State &state, const bench_payload &p)
{
    uint8_t *out = aligned_buffer(p.buffer_size());
    payload_source src = {p.member.data(), &p.c, p.reloc_limit};
    for (auto _ : state) {
        uint64_t r = unpack_kernel_from(&src, out, KERNEL_LOAD_PHYS + 0x200000, ignore_error);
        if (r == UNPACK_FAILED)
            state.SkipWithError("unpack failed");
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * p.c.payload_output_length);
    std::free(out);
}

voidpf heap_alloc(voidpf, uInt items, uInt size)
{
    return std::calloc(items, size);
}

void heap_free(voidpf, voidpf p)
{
    std::free(p);
}

// Raw inflate of the same member into the same kind of buffer.
void run_inflate(benchmark::State &state, const bench_payload &p)
{
    uint8_t *out = aligned_buffer(p.buffer_size());
    for (auto _ : state) {
        z_stream s = {};
        s.zalloc = heap_alloc;
        s.zfree = heap_free;
        inflateInit2(&s, -MAX_WBITS);
        s.next_in = const_cast<Bytef *>(p.member.data() + 10);
        s.avail_in = (uInt)(p.member.size() - 10);
        s.next_out = out;
        s.avail_out = p.c.payload_output_length;
        int rc = inflate(&s, Z_NO_FLUSH);
        inflateEnd(&s);
        if (rc != Z_STREAM_END)
            state.SkipWithError("inflate failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * p.c.payload_output_length);
    std::free(out);
}

void BM_Unpack_TestKernel(benchmark::State &s) { run_unpacker(s, test_kernel()); }
void BM_Inflate_TestKernel(benchmark::State &s) { run_inflate(s, test_kernel()); }
void BM_Unpack_Large30MiB(benchmark::State &s) { run_unpacker(s, large_kernel()); }
void BM_Inflate_Large30MiB(benchmark::State &s) { run_inflate(s, large_kernel()); }

BENCHMARK(BM_Unpack_TestKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate_TestKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack_Large30MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate_Large30MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
