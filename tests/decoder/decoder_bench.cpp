// Decoding speed over real instruction streams: the .text section of this
// program and of the C library it runs with (read from the ELF files),
// decoded instruction after instruction in 64-bit mode.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "confidential/decoder/insn.h"

namespace {

// Measures how fast insn_decode walks real machine code. text_of reads a whole ELF file into
// memory and cuts out one section, using read_at for the header fields; a read beyond the end of
// the file gives zero instead of touching foreign memory. Each benchmark hands its section to
// decode_stream, which fills the decoder's tables, walks the bytes from start to end in each
// iteration and reports rates and per-iteration counts.
template <typename T>
T read_at(const std::vector<u8> &f, u64 off)
{
    T v{};
    if (off + sizeof(T) <= f.size())
        memcpy(&v, f.data() + off, sizeof(T));
    return v;
}

// The bytes of the ".text" section of an ELF64 file (empty when not found).
std::vector<u8> text_of(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<u8> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (f.size() < 64 || memcmp(f.data(), "\x7f" "ELF", 4) || f[4] != 2)
        return {};
    u64 shoff = read_at<u64>(f, 0x28);
    u16 shentsize = read_at<u16>(f, 0x3a), shnum = read_at<u16>(f, 0x3c), shstrndx = read_at<u16>(f, 0x3e);
    // The walk below uses a fixed stride of 64 bytes, so a file with another section header size
    // is turned away.
    if (shentsize != 64 || shstrndx >= shnum)
        return {};
    u64 names = read_at<u64>(f, shoff + (u64)shstrndx * 64 + 0x18);
    for (u16 i = 0; i < shnum; i++) {
        u64 sh = shoff + (u64)i * 64;
        u64 name = names + read_at<u32>(f, sh);
        u64 off = read_at<u64>(f, sh + 0x18), size = read_at<u64>(f, sh + 0x20);
        // Six bytes are compared so that the terminating zero counts: ".text" matches and
        // ".text.hot" does not.
        if (name + 6 <= f.size() && !memcmp(f.data() + name, ".text", 6) && off + size <= f.size())
            return std::vector<u8>(f.begin() + (long)off, f.begin() + (long)(off + size));
    }
    return {};
}

void decode_stream(benchmark::State &state, const std::vector<u8> &text)
{
    inat_tables_init();
    if (text.empty()) {
        state.SkipWithError("no .text section found");
        return;
    }
    long decoded = 0, failed = 0;
    for (auto _ : state) {
        const u8 *p = text.data(), *end = text.data() + text.size();
        while (p < end) {
            insn in;
            long left = end - p;
            // An instruction has at most 15 bytes; near the end of the section the limit shrinks
            // to what is left.
            int err = insn_decode(&in, p, left > 15 ? 15 : (int)left, INSN_MODE_64);
            // After an error the walk moves on by one byte, so it always makes progress and tries
            // to fall back into step.
            p += err ? 1 : in.length;
            decoded++;
            failed += err != 0;
            // Keeps the compiler from dropping a decode whose result is otherwise unused.
            benchmark::DoNotOptimize(in.attr);
        }
    }
    state.SetItemsProcessed(decoded);
    state.SetBytesProcessed((long)state.iterations() * (long)text.size());
    state.counters["instructions"] = (double)decoded / (double)state.iterations();
    state.counters["undecoded"] = (double)failed / (double)state.iterations();
}

void BM_DecodeOwnText(benchmark::State &state)
{
    // Static, so the file is read once even when the library calls this function again to settle
    // the iteration count.
    static const std::vector<u8> text = text_of("/proc/self/exe");
    decode_stream(state, text);
}
BENCHMARK(BM_DecodeOwnText)->Unit(benchmark::kMillisecond);

void BM_DecodeLibcText(benchmark::State &state)
{
    static const std::vector<u8> text = text_of(DECODER_BENCH_LIBC);
    decode_stream(state, text);
}
BENCHMARK(BM_DecodeLibcText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
