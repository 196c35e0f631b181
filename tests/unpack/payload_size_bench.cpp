// Payload size against unpack time, for two compressors of the same
// decompressed payload: zlib at level 9 (what the packer used before) and
// libdeflate at level 12 (what it uses now). Two kernels: the test kernel
// and the test kernel linked with library code as data (test-kernel-code).
// Each member is unpacked by the unpacker with the image's zlib build,
// relocation pass included.
//
// Pack/<kernel>/<compressor>    time to make the member
// Unpack/<kernel>/<compressor>  time to unpack it; counter payload_bytes
// After the run, a table of the exact member sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "decompressor/runtime/boot_heap.h"
#include "decompressor/unpack/unpack.h"
#include "tests/unpack/zlib_member.h"
#include "tools/payload/payload_pack.h"

#include "zlib.h"

// Nothing here jumps back, so a fatal stop in the unpacker ends the whole benchmark run rather
// than one case.
void boot_fatal(const char *message)
{
    std::fprintf(stderr, "boot_fatal: %s\n", message);
    std::abort();
}

namespace {

// A kernel's decompressed payload (the packer's loaded image of the ELF +
// relocation table) and its layout.
struct kernel_data {
    std::vector<uint8_t> data;
    payload::kernel_layout layout;
};

struct kernel_input {
    const char *name;
    const char *path;
};

const kernel_input kernels[] = {
    {"TestKernel", TEST_KERNEL_ELF},
    {"LibraryCode", CODE_KERNEL_ELF},
};

// Reads and prepares each kernel once, on first use, and ends the program if that fails. The
// returned reference stays valid as the cache grows, because a std::map does not move its
// elements.
const kernel_data &kernel(const kernel_input &k)
{
    static std::map<std::string, kernel_data> cache;
    auto it = cache.find(k.name);
    if (it != cache.end())
        return it->second;
    std::ifstream f(k.path, std::ios::binary);
    std::vector<uint8_t> elf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    kernel_data d;
    payload::reloc_lists lists;
    // The layout comes first because the relocation lists are built from it; the first error skips
    // the remaining steps.
    std::string err = payload::check_layout(elf, &d.layout);
    if (err.empty())
        err = payload::build_reloc_lists(elf, d.layout, &lists);
    if (err.empty())
        err = payload::loaded_image(elf, &d.data);
    if (!err.empty()) {
        std::fprintf(stderr, "%s: %s\n", k.path, err.c_str());
        std::exit(1);
    }
    // The table goes directly behind the loaded image, and both are compressed as one stream.
    std::vector<uint8_t> table = payload::reloc_table_bytes(lists);
    d.data.insert(d.data.end(), table.begin(), table.end());
    return cache.emplace(k.name, std::move(d)).first->second;
}

// zlib's best level, the settings the packer had.
std::vector<uint8_t> zlib9_member(const std::vector<uint8_t> &data)
{
    return zlib_gzip_member(data, 9);
}

std::vector<uint8_t> libdeflate12_member(const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> out;
    std::string err = payload::gzip_member(data, &out);
    if (!err.empty()) {
        std::fprintf(stderr, "%s\n", err.c_str());
        std::exit(1);
    }
    return out;
}

struct compressor {
    const char *name;
    std::vector<uint8_t> (*make)(const std::vector<uint8_t> &);
};

// print_sizes looks members up by these names, so a renamed entry drops the rows from its table
// until the keys there are changed too.
const compressor compressors[] = {
    {"zlib-9", zlib9_member},
    {"libdeflate-12", libdeflate12_member},
};

// Finished members by "kernel/compressor", for example "TestKernel/zlib-9". Filled by pack or,
// when that has not run, by member; read by unpack and print_sizes.
std::map<std::string, std::vector<uint8_t>> members;

const std::vector<uint8_t> &member(const kernel_input &k, const compressor &c)
{
    std::string key = std::string(k.name) + "/" + c.name;
    auto it = members.find(key);
    if (it == members.end())
        it = members.emplace(key, c.make(kernel(k).data)).first;
    return it->second;
}

void pack(benchmark::State &state, const kernel_input &k, const compressor &c)
{
    const std::vector<uint8_t> &data = kernel(k).data;
    std::vector<uint8_t> m;
    for (auto _ : state) {
        m = c.make(data);
        // Keeps the compiler from dropping a result that the loop does not otherwise use.
        benchmark::DoNotOptimize(m.data());
    }
    state.counters["payload_bytes"] = (double)m.size();
    // The size is read above because this moves m away. If the key exists already, as when the
    // library calls the function again with more iterations, the first member is kept.
    members.emplace(std::string(k.name) + "/" + c.name, std::move(m));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}

void unpack(benchmark::State &state, const kernel_input &k, const compressor &c)
{
    const kernel_data &d = kernel(k);
    // Fetched ahead of the timed loop, so a member that must still be made does not count as
    // unpack time.
    const std::vector<uint8_t> &m = member(k, c);
    payload_constants_record pc = {};
    pc.kernel_image_footprint = d.layout.footprint;
    pc.kernel_text_size = d.layout.text_size;
    pc.payload_input_length = (uint32_t)m.size();
    pc.payload_output_length = (uint32_t)d.data.size();
    payload_source src = {m.data(), &pc, d.layout.reloc_limit};
    // The buffer must hold the whole decompressed payload and also the kernel's full footprint,
    // whichever is larger, rounded up to 2 MiB: 0x1800001 becomes 0x1a00000.
    size_t size = std::max<uint64_t>(pc.payload_output_length, pc.kernel_image_footprint);
    size = (size + 0x1fffff) & ~(size_t)0x1fffff;
    uint8_t *out = (uint8_t *)std::aligned_alloc(0x200000, size);
    // Touches the pages before timing starts, so first-use page faults stay out of the
    // measurement.
    std::memset(out, 0, size);
    for (auto _ : state) {
        // The address is 2 MiB above the load address, because at the link address no relocation
        // would be applied and that pass would go unmeasured. The error callback drops its
        // message; a failure shows in the returned value, which must equal the entry offset.
        uint64_t r = unpack_kernel_from(&src, out, KERNEL_LOAD_PHYS + 0x200000, [](const char *) {});
        if (r != d.layout.entry_offset)
            state.SkipWithError("unpack failed");
        benchmark::ClobberMemory();
    }
    state.counters["payload_bytes"] = (double)m.size();
    // Counts decompressed bytes, so the rates of both compressors for one kernel share the same
    // base.
    state.SetBytesProcessed((int64_t)state.iterations() * pc.payload_output_length);
    std::free(out);
}

void print_sizes()
{
    std::printf("\n%-12s %14s %14s %14s %9s\n", "kernel", "decompressed", "zlib-9", "libdeflate-12",
                "smaller");
    for (const kernel_input &k : kernels) {
        auto z = members.find(std::string(k.name) + "/zlib-9");
        auto l = members.find(std::string(k.name) + "/libdeflate-12");
        // A benchmark filter can leave a member unmade; a row needs both sizes, so that kernel is
        // left out.
        if (z == members.end() || l == members.end())
            continue;
        // The share of the zlib member that is saved: 1000 against 950 bytes prints 5.00%.
        double saved = 100.0 * (double)(z->second.size() - l->second.size()) / (double)z->second.size();
        std::printf("%-12s %14zu %14zu %14zu %8.2f%%\n", k.name, kernel(k).data.size(), z->second.size(),
                    l->second.size(), saved);
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (const kernel_input &k : kernels)
        for (const compressor &c : compressors) {
            // The same "kernel/compressor" text as the keys of members, prefixed below with the
            // operation. Pack is registered ahead of Unpack, so in a run in that order Unpack
            // reuses the member Pack left.
            std::string tail = std::string(k.name) + "/" + c.name;
            benchmark::RegisterBenchmark(("Pack/" + tail).c_str(), pack, k, c)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Unpack/" + tail).c_str(), unpack, k, c)
                ->Unit(benchmark::kMillisecond);
        }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Has to follow the runs, since they are what fills members.
    print_sizes();
    return 0;
}
