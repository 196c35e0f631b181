// Speed of the image's memory routines (host build of the same sources):
// forward word copies, byte-wise backward copies, byte fills, compares.
#include <benchmark/benchmark.h>

#include <vector>

#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/string_routines.h"

// memcpy's overlap warning has no console here.
void warn(const char *) {}

namespace {

void BM_MemcpyForward(benchmark::State &state)
{
    // Each benchmark takes n from the Arg list at its registration, so the first one runs with 64,
    // 4096 and 1048576 bytes.
    size_t n = (size_t)state.range(0);
    std::vector<u8> src(n, 0x5a), dst(n);
    for (auto _ : state) {
        host_memcpy(dst.data(), src.data(), n);
        // Makes the compiler assume the copied bytes are read afterwards, so it cannot drop the
        // copy as a dead store.
        benchmark::ClobberMemory();
    }
    // Turns the timing into bytes per second: 1000 rounds of n = 4096 count as 4096000 bytes.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_MemcpyForward)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_MemmoveBackward(benchmark::State &state)
{
    size_t n = (size_t)state.range(0);
    // The destination starts at 160 and ends at 160 + n, exactly the end of the vector.
    std::vector<u8> buf(n + 160, 0x5a);
    for (auto _ : state) {
        host_memmove(buf.data() + 160, buf.data(), n); // destination inside the source
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_MemmoveBackward)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_Memset(benchmark::State &state)
{
    size_t n = (size_t)state.range(0);
    std::vector<u8> buf(n);
    for (auto _ : state) {
        host_memset(buf.data(), 0x20, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_Memset)->Arg(4096)->Arg(1 << 20);

void BM_MemcmpEqual(benchmark::State &state)
{
    size_t n = (size_t)state.range(0);
    // Equal contents give the compare no early difference to stop at. Its result must be consumed
    // through DoNotOptimize, because it writes no memory that a clobber could keep alive.
    std::vector<u8> a(n, 1), b(n, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(host_memcmp(a.data(), b.data(), n));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_MemcmpEqual)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
