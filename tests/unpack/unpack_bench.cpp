// Unpacker speed beside plain zlib inflate of the same member and beside a
// memcpy of the same output, on the test kernel's real payload and on a
// 30 MiB compressible ELF made here.
//
// The unpacker and inflate measured are the image's own code: the image-64
// objects of the unpacker, zlib, the memory routines and the boot heap,
// built with the image's flags and linked into this program as one object
// (namespace image_code, see tests/unpack/unpack.cmake). The relocation pass is
// also measured as built for the host, from the same source.
//
// Unpack/<kernel>        the image's unpack_kernel_from, relocation included
// Inflate/<kernel>       the image's zlib inflating the same member
// Memcpy/<kernel>        the host's memcpy of payload_output_length bytes
// Relocate/<kernel>/image|host   the relocation pass alone; ns_per_entry
// Paired/<kernel>        one unpack, one inflate and one memcpy per
//                        iteration, timed apart: counters unpack_per_inflate
//                        and unpack_per_memcpy
#include <benchmark/benchmark.h>

#include <chrono>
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

// The image's memcpy warns through the early console; no overlapping copy
// is made here.
void warn(const char *message)
{
    std::fprintf(stderr, "warn: %s\n", message);
}

namespace image_code {
u64 unpack_kernel_from(const payload_source *src, u8 *output, u64 virt_addr, unpack_error_fn error);
void apply_relocations(u8 *output, u64 virt_addr, u32 output_length, u64 reloc_limit, u64 buffer_size);
} // namespace image_code

extern "C" {
int image_code_z_inflateInit2_(z_streamp strm, int window_bits, const char *version, int stream_size);
int image_code_z_inflate(z_streamp strm, int flush);
int image_code_z_inflateEnd(z_streamp strm);
}

namespace {

struct bench_payload {
    std::vector<uint8_t> member;
    payload_constants_record c = {};
    uint64_t reloc_limit = 0;
    uint64_t reloc_entries = 0;  // entries of the three lists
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
        b.reloc_entries = constant(cons, "reloc_list_64") + constant(cons, "reloc_list_inverse_32") +
                          constant(cons, "reloc_list_32");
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
        b.reloc_entries = table.size() - 3;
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

using relocate_fn = void (*)(u8 *, u64, u32, u64, u64);

constexpr uint64_t VIRT = KERNEL_LOAD_PHYS + 0x200000;

void unpack_once(benchmark::State &state, const bench_payload &p, uint8_t *out)
{
    payload_source src = {p.member.data(), &p.c, p.reloc_limit};
    if (image_code::unpack_kernel_from(&src, out, VIRT, ignore_error) == UNPACK_FAILED)
        state.SkipWithError("unpack failed");
}

voidpf heap_alloc(voidpf, uInt items, uInt size)
{
    return std::calloc(items, size);
}

void heap_free(voidpf, voidpf p)
{
    std::free(p);
}

// Raw inflate of the member by the image's zlib.
void inflate_once(benchmark::State &state, const bench_payload &p, uint8_t *out)
{
    z_stream s = {};
    s.zalloc = heap_alloc;
    s.zfree = heap_free;
    image_code_z_inflateInit2_(&s, -MAX_WBITS, ZLIB_VERSION, (int)sizeof(z_stream));
    s.next_in = const_cast<Bytef *>(p.member.data() + 10);
    s.avail_in = (uInt)(p.member.size() - 10);
    s.next_out = out;
    s.avail_out = p.c.payload_output_length;
    int rc = image_code_z_inflate(&s, Z_NO_FLUSH);
    image_code_z_inflateEnd(&s);
    if (rc != Z_STREAM_END)
        state.SkipWithError("inflate failed");
}

using step_fn = void (*)(benchmark::State &, const bench_payload &, uint8_t *);

// One step (unpack_once or inflate_once) into the same buffer each time.
void run_step(benchmark::State &state, const bench_payload &p, step_fn step)
{
    uint8_t *out = aligned_buffer(p.buffer_size());
    for (auto _ : state) {
        step(state, p, out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * p.c.payload_output_length);
    std::free(out);
}

void run_memcpy(benchmark::State &state, const bench_payload &p)
{
    uint8_t *out = aligned_buffer(p.buffer_size());
    uint8_t *in = aligned_buffer(p.buffer_size());
    for (auto _ : state) {
        std::memcpy(out, in, p.c.payload_output_length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * p.c.payload_output_length);
    std::free(in);
    std::free(out);
}

// The relocation pass over an unpacked kernel, again and again (each pass
// adds the delta once more; only the time matters).
void run_relocate(benchmark::State &state, const bench_payload &p, relocate_fn relocate)
{
    using clock = std::chrono::steady_clock;
    uint8_t *out = aligned_buffer(p.buffer_size());
    unpack_once(state, p, out);
    clock::duration spent{};
    for (auto _ : state) {
        auto t0 = clock::now();
        relocate(out, VIRT, p.c.payload_output_length, p.reloc_limit, p.buffer_size());
        benchmark::ClobberMemory();
        spent += clock::now() - t0;
    }
    state.counters["entries"] = (double)p.reloc_entries;
    state.counters["ns_per_entry"] =
        (double)std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count() /
        ((double)state.iterations() * (double)p.reloc_entries);
    std::free(out);
}

// Unpack, inflate and memcpy in turn in every iteration, each timed on its
// own, so that the ratios compare runs made side by side.
void run_paired(benchmark::State &state, const bench_payload &p)
{
    using clock = std::chrono::steady_clock;
    uint8_t *out = aligned_buffer(p.buffer_size());
    uint8_t *in = aligned_buffer(p.buffer_size());
    clock::duration unpack{}, inflate{}, copy{};
    for (auto _ : state) {
        auto t0 = clock::now();
        unpack_once(state, p, out);
        benchmark::ClobberMemory();
        auto t1 = clock::now();
        inflate_once(state, p, out);
        benchmark::ClobberMemory();
        auto t2 = clock::now();
        std::memcpy(out, in, p.c.payload_output_length);
        benchmark::ClobberMemory();
        auto t3 = clock::now();
        unpack += t1 - t0;
        inflate += t2 - t1;
        copy += t3 - t2;
    }
    state.counters["unpack_per_inflate"] = (double)unpack.count() / (double)inflate.count();
    state.counters["unpack_per_memcpy"] = (double)unpack.count() / (double)copy.count();
    std::free(in);
    std::free(out);
}

struct kernel_input {
    const char *name;
    const bench_payload &(*payload)();
};

const kernel_input kernels[] = {
    {"TestKernel", test_kernel},
    {"Large30MiB", large_kernel},
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (const kernel_input &k : kernels) {
        std::string n = k.name;
        const bench_payload &(*p)() = k.payload;
        auto reg = [&](const std::string &name, auto fn) {
            benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond);
        };
        reg("Unpack/" + n, [p](benchmark::State &s) { run_step(s, p(), unpack_once); });
        reg("Inflate/" + n, [p](benchmark::State &s) { run_step(s, p(), inflate_once); });
        reg("Memcpy/" + n, [p](benchmark::State &s) { run_memcpy(s, p()); });
        reg("Relocate/" + n + "/image",
            [p](benchmark::State &s) { run_relocate(s, p(), image_code::apply_relocations); });
        reg("Relocate/" + n + "/host", [p](benchmark::State &s) { run_relocate(s, p(), apply_relocations); });
        reg("Paired/" + n, [p](benchmark::State &s) { run_paired(s, p()); });
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
