// The payload packer: turns an ELF64 kernel (linked with its relocations
// kept, -Wl,-q) into the image's kernel payload: the ELF file followed by
// three relocation lists, compressed into one gzip member, plus the build
// constants that size the destination.
//
// Every step returns "" on success or a refusal that names the segment,
// section or relocation at fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace payload {

constexpr uint64_t LOAD_PHYS = 0x1000000;
constexpr uint64_t LINK_VIRT = 0xffffffff81000000ull;
constexpr uint64_t SEGMENT_ALIGN = 0x200000;
constexpr uint64_t PHDR_SIZE = 56;
// The unpacker copies the program headers into the 64 KiB boot heap.
constexpr uint64_t HEAP_SIZE = 0x10000;
constexpr uint64_t PAGE_SIZE = 0x1000;
// The kernel runs at a virtual offset of at least 16 MiB inside the 1 GiB
// kernel mapping; the memory it needs there is the larger of the payload's
// decompressed length and the kernel's footprint, rounded up to 2 MiB.
constexpr uint64_t KERNEL_MAPPING_SIZE = 0x40000000;
constexpr uint64_t MAX_KERNEL_NEEDED = KERNEL_MAPPING_SIZE - LOAD_PHYS;

// What the layout checks learn about the kernel.
struct kernel_layout {
    uint64_t footprint = 0;     // end of the last zero-initialised area, from the first byte
    uint64_t text_size = 0;     // end of the last executable segment, page-rounded
    uint64_t reloc_limit = 0;   // end of the last file-backed byte, from the first byte
    uint64_t entry_offset = 0;  // e_entry - LOAD_PHYS
    // Virtual ranges of the segments that move with the kernel
    // (p_vaddr - LINK_VIRT == p_paddr - LOAD_PHYS), file part.
    struct range {
        uint64_t vaddr, filesz, memsz;
    };
    std::vector<range> moving;
};

struct reloc_lists {
    std::vector<uint32_t> reloc_list_64;          // add delta to the u64 at the field
    std::vector<uint32_t> reloc_list_inverse_32;  // subtract low 32 bits of delta from the u32
    std::vector<uint32_t> reloc_list_32;          // add low 32 bits of delta to the u32
};

struct packed_payload {
    std::vector<uint8_t> gzip;      // the gzip member (kernel_payload)
    uint64_t output_length = 0;     // ELF bytes + relocation table
    uint64_t elf_length = 0;        // bytes of the loaded image (loaded_image)
    kernel_layout layout;
    reloc_lists lists;
    uint64_t extraction_margin = 0;
};

// Checks the build guarantees the unpacker relies on: an ELF64 x86-64
// executable, PT_LOAD headers in ascending physical order with 2 MiB
// alignment, each destination (p_paddr - 16 MiB) at or below its source,
// no destination overlapping another or a later segment's source or the
// relocation table, the entry inside an executable segment, the program
// headers small enough for the boot heap.
std::string check_layout(const std::vector<uint8_t> &elf, kernel_layout *out);

// Builds the three lists from the relocation sections of allocated
// sections. Fails closed on a relocation type it does not know and on any
// field outside the kernel's file-backed bytes.
std::string build_reloc_lists(const std::vector<uint8_t> &elf, const kernel_layout &layout,
                              reloc_lists *out);

// The ELF image the payload carries: the file header (its section-header
// fields cleared), the program-header table and the PT_LOAD file bytes, each
// at its own file offset, zeros between them, ending at the last of them
// (or at the offset of a PT_LOAD without file bytes that lies further on:
// the unpacker checks every PT_LOAD's offset against the image's length).
// Section headers, symbols, debug information and relocation sections,
// which the unpacker never reads, are left out.
std::string loaded_image(const std::vector<uint8_t> &elf, std::vector<uint8_t> *out);

// The table in file order: 0, 64-bit entries, 0, inverse entries, 0,
// 32-bit entries; each list ascending; u32 little-endian.
std::vector<uint8_t> reloc_table_bytes(const reloc_lists &lists);

// One gzip member (no file name, MTIME 0, FLG 0) made by libdeflate at its
// strongest level, GZIP_LEVEL.
constexpr int GZIP_LEVEL = 12;
std::string gzip_member(const std::vector<uint8_t> &data, std::vector<uint8_t> *out);

// init_size margin: the inflated output, growing from the buffer's start,
// must stay below the compressed input still to be read:
// round_up_4k(max(out + out / 256 + 128 KiB - in, 0)).
uint64_t extraction_margin(uint64_t output_length, uint64_t input_length);

// The memory the unpacker's callers reserve at the destination:
// max(output_length, footprint) rounded up to 2 MiB.
uint64_t destination_size(uint64_t output_length, uint64_t footprint);

// All of the above; refuses a kernel whose destination size exceeds
// MAX_KERNEL_NEEDED.
std::string pack_kernel(const std::vector<uint8_t> &elf, packed_payload *out);

// Reads the kernel file: a regular file of at most MAX_KERNEL_NEEDED bytes
// (a larger one cannot fit the kernel mapping whatever it holds).
std::string read_kernel_file(const std::string &path, std::vector<uint8_t> *out);

// Writes the outputs into dir, each under a temporary name first; only when
// every one is written are they renamed into place, so a failed run leaves
// none of them behind:
//   kernel-payload.gz      the gzip member
//   payload_blob.S         kernel_payload (in .rodata.kernel_payload, with its size)
//   payload_constants.S    payload_build_constants and kernel_reloc_limit (.rodata)
//   payload_constants.h    the same numbers as #defines
//   payload.constants      key=value lines (hexadecimal) for other tools
std::string write_outputs(const packed_payload &p, const std::string &kernel_path,
                          const std::string &dir);

} // namespace payload
