// The stub's formatter: 64-bit decimals (the division-free digit path),
// hexadecimal and a typical stub message, next to the host's snprintf.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "efi-stub/console/efi_format.h"

namespace {

void Decimal64(benchmark::State &state)
{
    char buf[64];
    // A 20-digit start, 58 below the 64-bit maximum; subtracting 977 each round changes the digits
    // without shortening the number in a realistic run.
    unsigned long long v = 18446744073709551557ull;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host_snprintf(buf, sizeof buf, "%llu", v));
        v -= 977;
    }
}
BENCHMARK(Decimal64);

// Same start and step as Decimal64, so both format the same sequence of values.
void Decimal64Host(benchmark::State &state)
{
    char buf[64];
    unsigned long long v = 18446744073709551557ull;
    for (auto _ : state) {
        benchmark::DoNotOptimize(snprintf(buf, sizeof buf, "%llu", v));
        v -= 977;
    }
}
BENCHMARK(Decimal64Host);

void StubMessage(benchmark::State &state)
{
    char buf[256];
    for (auto _ : state)
        benchmark::DoNotOptimize(host_snprintf(buf, sizeof buf,
                                               "WARNING: Unable to unprotect memory range [%08lx,%08lx]: %lx\n",
                                               0x1000000ul, 0x1200000ul, 0x8000000000000002ul));
}
BENCHMARK(StubMessage);

void WideString(benchmark::State &state)
{
    char buf[256];
    // 24 units that take one, two, three and four bytes in UTF-8, 29 bytes in all, so the
    // precision of 200 bytes cuts nothing and the terminator ends the string.
    static const u16 text[] = {'c', 'o', 'n', 's', 'o', 'l', 'e', '=', 't', 't', 'y', 'S', '0', ' ',
                               0x00e9, 0x20ac, 0xd83d, 0xde00, ' ', 'q', 'u', 'i', 'e', 't', 0};
    for (auto _ : state)
        benchmark::DoNotOptimize(host_snprintf(buf, sizeof buf, "%.*ls", 200, text));
}
BENCHMARK(WideString);

} // namespace

BENCHMARK_MAIN();
