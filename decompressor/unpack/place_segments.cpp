// Moves the ELF loadable segments to their physical places inside the
// output buffer: output + p_paddr - KERNEL_LOAD_PHYS.
#include "decompressor/runtime/boot_heap.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/string_routines.h"
#include "decompressor/unpack/unpack.h"

namespace {

u64 read_u64(const u8 *p)
{
    u64 v;
    memcpy(&v, p, 8);
    return v;
}

u32 read_u32(const u8 *p)
{
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

} // namespace

u64 place_load_segments(u8 *output, u32 output_length, u64 buffer_size)
{
    u8 ehdr[ELF_EHDR_SIZE];
    // The ELF image must hold at least its file header.
    if (output_length < ELF_EHDR_SIZE)
        boot_fatal(UNPACK_MSG_NOT_ELF);
    memcpy(ehdr, output, ELF_EHDR_SIZE);
    if (ehdr[0] != 0x7f || ehdr[1] != 'E' || ehdr[2] != 'L' || ehdr[3] != 'F')
        boot_fatal(UNPACK_MSG_NOT_ELF);
    u64 entry = read_u64(ehdr + 0x18);
    u64 phoff = read_u64(ehdr + 0x20);
    u16 phnum = (u16)(ehdr[0x38] | (ehdr[0x39] << 8));
    u64 table = (u64)phnum * ELF_PHDR_SIZE;

    u8 *phdrs = (u8 *)boot_heap_alloc((int)table);
    if (!phdrs)
        boot_fatal(UNPACK_MSG_NO_PHDRS);
    if (phoff > output_length || output_length - phoff < table) {
        boot_heap_free(phdrs);
        boot_fatal(UNPACK_MSG_PHDRS_OUTSIDE);
    }
    memcpy(phdrs, output + phoff, table);

    for (u16 i = 0; i < phnum; i++) {
        const u8 *ph = phdrs + (u64)i * ELF_PHDR_SIZE;
        if (read_u32(ph) != 1)  // PT_LOAD
            continue;
        u64 offset = read_u64(ph + 8);
        u64 paddr = read_u64(ph + 0x18);
        u64 filesz = read_u64(ph + 0x20);
        u64 align = read_u64(ph + 0x30);
        // The block is released before a stop, so that the heap is left as
        // it was found whatever the outcome.
        if (align & 0x1fffff) {
            boot_heap_free(phdrs);
            boot_fatal(UNPACK_MSG_ALIGN);
        }
        // Source inside the decompressed data, destination inside the buffer.
        u64 dest = paddr - KERNEL_LOAD_PHYS;
        if (offset > output_length || output_length - offset < filesz || paddr < KERNEL_LOAD_PHYS ||
            dest > buffer_size || buffer_size - dest < filesz) {
            boot_heap_free(phdrs);
            boot_fatal(UNPACK_MSG_SEGMENT_OUTSIDE);
        }
        memmove(output + dest, output + offset, filesz);
    }
    boot_heap_free(phdrs);
    return entry;
}
