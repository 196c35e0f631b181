// libFuzzer target over the payload packer's input, a kernel ELF file. The
// bytes go through pack_kernel, the steps payload-pack runs (layout checks,
// relocation lists, loaded image, gzip member). For every kernel the packer
// accepts, the image's unpacker must accept the payload with the constants
// the build writes and place each PT_LOAD segment's file bytes, as the
// kernel file holds them, at p_paddr - 16 MiB of a buffer exactly as large
// as the contract asks (AddressSanitizer catches any access past it); it
// returns e_entry - 16 MiB. At the link address no relocation is applied;
// a second run 2 MiB higher must apply the lists without a stop.
//
// Half the mutations are libFuzzer's own; the other half set one 64-bit
// field of a program header (p_offset, p_vaddr, p_paddr, p_filesz, p_memsz,
// p_align) to a value near the end of the range, near its old value or to
// one bit, where byte-wise mutations seldom reach.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "decompressor/runtime/boot_heap.h"
#include "decompressor/unpack/unpack.h"
#include "tests/unpack/packed_constants.h"
#include "tools/payload/payload_pack.h"

namespace {

std::jmp_buf fatal_env;
const char *stop_message;

void record_error(const char *message)
{
    stop_message = message;
}

// index: the program header at fault, or -1.
[[noreturn]] void round_trip_fault(const char *what, int index = -1)
{
    if (index < 0)
        std::fprintf(stderr, "pack_fuzz: the packer accepted this kernel, but %s\n", what);
    else
        std::fprintf(stderr, "pack_fuzz: the packer accepted this kernel, but %s (program header %d)\n",
                     what, index);
    std::abort();
}

uint64_t le(const uint8_t *p, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < n; i++)
        v |= (uint64_t)p[i] << (8 * i);
    return v;
}

void put_le64(uint8_t *p, uint64_t v)
{
    for (unsigned i = 0; i < 8; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// Unpacks the payload at virt into a fresh buffer of buffer bytes; the
// buffer (caller frees) or a stop of the unpacker.
uint8_t *unpack(const payload::packed_payload &p, uint64_t buffer, uint64_t virt, uint64_t *entry)
{
    payload_constants_record c = unpack_test::constants_of(p);
    payload_source src = {p.gzip.data(), &c, p.layout.reloc_limit};
    uint8_t *output = (uint8_t *)std::malloc(buffer);
    boot_heap_start = 0;
    boot_heap_end = 0;
    boot_heap_next = 0;
    boot_heap_live = 0;
    stop_message = nullptr;
    if (setjmp(fatal_env) == 0) {
        *entry = unpack_kernel_from(&src, output, virt, record_error);
        if (*entry != UNPACK_FAILED)
            return output;
    }
    std::fprintf(stderr, "pack_fuzz: unpacker stopped: %s\n", stop_message ? stop_message : "?");
    round_trip_fault("the unpacker refused its payload");
}

} // namespace

void boot_fatal(const char *message)
{
    stop_message = message;
    std::longjmp(fatal_env, 1);
}

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size, unsigned seed)
{
    std::minstd_rand r(seed);
    if (r() % 2 || size < ELF_EHDR_SIZE)
        return LLVMFuzzerMutate(data, size, max_size);
    uint64_t phoff = le(data + 0x20, 8), phnum = le(data + 0x38, 2);
    if (phnum == 0 || phoff > size || (size - phoff) / ELF_PHDR_SIZE < phnum)
        return LLVMFuzzerMutate(data, size, max_size);
    uint8_t *field = data + phoff + (r() % phnum) * ELF_PHDR_SIZE + 8 + 8 * (r() % 6);
    uint64_t v = le(field, 8), small = r() % 0x200;
    switch (r() % 4) {
    case 0: v = ~0ull - small; break;
    case 1: v += small; break;
    case 2: v -= small; break;
    default: v = 1ull << (r() % 64); break;
    }
    put_le64(field, v);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> elf(data, data + size);
    payload::packed_payload p;
    if (!payload::pack_kernel(elf, &p).empty())
        return 0;

    uint64_t buffer = p.output_length > p.layout.footprint ? p.output_length : p.layout.footprint;
    uint64_t entry = 0;
    uint8_t *output = unpack(p, buffer, KERNEL_LOAD_PHYS, &entry);

    // The ELF64 file header and program headers, read from the kernel file
    // itself: e_entry at 0x18, e_phoff at 0x20, e_phnum at 0x38; p_type at
    // 0, p_offset at 8, p_paddr at 0x18, p_filesz at 0x20 of each header.
    if (size < ELF_EHDR_SIZE)
        round_trip_fault("the file is shorter than an ELF64 file header");
    uint64_t e_entry = le(data + 0x18, 8), e_phoff = le(data + 0x20, 8);
    unsigned e_phnum = (unsigned)le(data + 0x38, 2);
    if (e_phoff > size || (size - e_phoff) / ELF_PHDR_SIZE < e_phnum)
        round_trip_fault("the program headers run past the end of the file");
    if (entry != e_entry - KERNEL_LOAD_PHYS)
        round_trip_fault("the unpacker returned another entry point");
    for (int i = 0; i < (int)e_phnum; i++) {
        const uint8_t *ph = data + e_phoff + (uint64_t)i * ELF_PHDR_SIZE;
        if (le(ph, 4) != 1)  // PT_LOAD
            continue;
        uint64_t offset = le(ph + 8, 8), paddr = le(ph + 0x18, 8), filesz = le(ph + 0x20, 8);
        uint64_t dest = paddr - KERNEL_LOAD_PHYS;
        if (offset > size || size - offset < filesz)
            round_trip_fault("a PT_LOAD segment's file bytes run past the end of the file", i);
        if (paddr < KERNEL_LOAD_PHYS || dest > buffer || buffer - dest < filesz)
            round_trip_fault("a PT_LOAD segment's destination lies outside the unpacker's buffer", i);
        if (std::memcmp(output + dest, data + offset, filesz) != 0)
            round_trip_fault("the unpacker placed other bytes than the segment's file bytes", i);
    }
    std::free(output);

    // Moved by 2 MiB: every listed field is patched inside the buffer.
    std::free(unpack(p, buffer, KERNEL_LOAD_PHYS + 0x200000, &entry));
    return 0;
}
