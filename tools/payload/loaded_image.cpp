// The ELF image the payload carries: only the bytes the unpacker reads.
//
// The unpacker reads the file header, the program-header table and the file
// bytes of the PT_LOAD segments; section headers, symbol and string tables,
// debug information and relocation sections are left out. Every value kept
// stays where it was: the program headers at e_phoff, each segment's bytes
// at its p_offset (so the offsets keep their congruence with the addresses
// and every destination stays at or below its source), the entry point and
// the footprint. The gaps between them are zero and the image ends at the
// last byte read (or at the offset of a PT_LOAD without file bytes that
// lies further on), so a kernel linked with -g gives the same image as one
// linked without.
#include <algorithm>

#include "tools/payload/elf_view.h"
#include "tools/payload/payload_pack.h"

namespace payload {

std::string loaded_image(const std::vector<uint8_t> &elf, std::vector<uint8_t> *out)
{
    elf::Ehdr eh;
    if (!read_record(elf, 0, &eh))
        return "not an ELF file";
    uint64_t end = std::max<uint64_t>(sizeof(eh), eh.e_phoff + (uint64_t)eh.e_phnum * PHDR_SIZE);
    for (unsigned i = 0; i < eh.e_phnum; i++) {
        elf::Phdr ph;
        if (!read_phdr(elf, eh, i, &ph))
            return "program-header table runs past the end of the file";
        // A segment without file bytes still needs its offset inside the
        // image: the unpacker checks every PT_LOAD's offset against it.
        if (ph.p_type == elf::PT_LOAD)
            end = std::max(end, ph.p_offset + ph.p_filesz);
    }
    if (end > elf.size())
        return "the loaded bytes run past the end of the file";

    std::vector<uint8_t> img(end, 0);
    // No section headers are carried: the header says so.
    eh.e_shoff = 0;
    eh.e_shnum = 0;
    eh.e_shstrndx = elf::SHN_UNDEF;
    std::memcpy(img.data(), &eh, sizeof(eh));
    std::memcpy(img.data() + eh.e_phoff, elf.data() + eh.e_phoff, (size_t)eh.e_phnum * PHDR_SIZE);
    for (unsigned i = 0; i < eh.e_phnum; i++) {
        elf::Phdr ph;
        read_phdr(elf, eh, i, &ph);
        if (ph.p_type == elf::PT_LOAD && ph.p_filesz)
            std::memcpy(img.data() + ph.p_offset, elf.data() + ph.p_offset, ph.p_filesz);
    }
    *out = std::move(img);
    return "";
}

} // namespace payload
