// Layout checks of the kernel ELF: the guarantees the unpacker relies on.
#include <algorithm>

#include "tools/payload/elf_view.h"
#include "tools/payload/payload_pack.h"

namespace payload {

namespace {

std::string segment_name(unsigned i, const elf::Phdr &ph)
{
    return "PT_LOAD segment " + std::to_string(i) + " (file offset " + hex(ph.p_offset) +
           ", p_paddr " + hex(ph.p_paddr) + ", p_vaddr " + hex(ph.p_vaddr) + ")";
}

std::string check_header(const std::vector<uint8_t> &elf, elf::Ehdr *eh)
{
    if (!read_record(elf, 0, eh) || std::memcmp(eh->e_ident, "\x7f" "ELF", 4) != 0)
        return "not an ELF file";
    if (eh->e_ident[4] != elf::ELFCLASS64 || eh->e_ident[5] != elf::ELFDATA2LSB)
        return "not a little-endian ELF64 file";
    if (eh->e_machine != elf::EM_X86_64)
        return "not an x86-64 ELF file (e_machine " + hex(eh->e_machine) + ")";
    if (eh->e_type != elf::ET_EXEC)
        return "not an executable (e_type " + hex(eh->e_type) + ")";
    if (eh->e_phentsize != PHDR_SIZE)
        return "program headers are " + std::to_string(eh->e_phentsize) +
               " bytes apart; the unpacker reads them 56 bytes apart";
    if (eh->e_phnum == 0)
        return "no program headers";
    uint64_t table = (uint64_t)eh->e_phnum * PHDR_SIZE;
    if (eh->e_phoff > elf.size() || elf.size() - eh->e_phoff < table)
        return "program-header table runs past the end of the file";
    if (table >= HEAP_SIZE - 8)
        return "program-header table (" + std::to_string(eh->e_phnum) +
               " headers) does not fit the unpacker's 64 KiB boot heap";
    return "";
}

} // namespace

std::string check_layout(const std::vector<uint8_t> &elf, kernel_layout *out)
{
    elf::Ehdr eh;
    std::string err = check_header(elf, &eh);
    if (!err.empty())
        return err;

    struct seg {
        unsigned index;
        elf::Phdr ph;
        uint64_t dest;
    };
    std::vector<seg> loads;
    for (unsigned i = 0; i < eh.e_phnum; i++) {
        elf::Phdr ph;
        read_phdr(elf, eh, i, &ph);
        if (ph.p_type != elf::PT_LOAD)
            continue;
        std::string name = segment_name(i, ph);
        if (ph.p_align % SEGMENT_ALIGN != 0 || ph.p_align == 0)
            return name + ": p_align " + hex(ph.p_align) + " is not a multiple of 2 MiB";
        if (ph.p_paddr < LOAD_PHYS)
            return name + ": placed below the kernel's physical base " + hex(LOAD_PHYS);
        if (ph.p_filesz > ph.p_memsz)
            return name + ": p_filesz " + hex(ph.p_filesz) + " exceeds p_memsz " + hex(ph.p_memsz);
        if (ph.p_offset > elf.size() || elf.size() - ph.p_offset < ph.p_filesz)
            return name + ": file bytes run past the end of the file";
        if (ph.p_paddr + ph.p_memsz < ph.p_paddr)
            return name + ": p_paddr + p_memsz wraps around";
        if (ph.p_vaddr + ph.p_memsz < ph.p_vaddr)
            return name + ": p_vaddr + p_memsz wraps around";
        loads.push_back({i, ph, ph.p_paddr - LOAD_PHYS});
    }
    if (loads.empty())
        return "no PT_LOAD segment";

    uint64_t elf_end = elf.size();
    for (size_t a = 1; a < loads.size(); a++) {
        const seg &s = loads[a];
        const seg &prev = loads[a - 1];
        std::string name = segment_name(s.index, s.ph);
        if (s.ph.p_paddr < prev.ph.p_paddr)
            return name + ": PT_LOAD headers are not in ascending physical order";
        if (prev.dest + prev.ph.p_memsz > s.dest)
            return name + ": overlaps " + segment_name(prev.index, prev.ph) + " at its destination";
    }
    for (size_t a = 0; a < loads.size(); a++) {
        const seg &s = loads[a];
        std::string name = segment_name(s.index, s.ph);
        if (s.ph.p_filesz == 0)
            continue;
        if (s.dest > s.ph.p_offset)
            return name + ": destination " + hex(s.dest) + " lies above its source at file offset " +
                   hex(s.ph.p_offset) + " (segments are moved downwards in place)";
        if (s.dest + s.ph.p_filesz > elf_end)
            return name + ": destination end " + hex(s.dest + s.ph.p_filesz) +
                   " reaches the relocation table after the ELF image (" + hex(elf_end) + ")";
        for (size_t b = a + 1; b < loads.size(); b++) {
            const seg &later = loads[b];
            if (later.ph.p_filesz == 0)
                continue;
            if (s.dest < later.ph.p_offset + later.ph.p_filesz &&
                later.ph.p_offset < s.dest + s.ph.p_filesz)
                return name + ": destination overwrites the file bytes of " +
                       segment_name(later.index, later.ph) + " before they are moved";
        }
    }

    kernel_layout l;
    uint64_t text_end = 0;
    bool entry_ok = false;
    for (const seg &s : loads) {
        l.footprint = std::max(l.footprint, s.dest + s.ph.p_memsz);
        if (s.ph.p_filesz)
            l.reloc_limit = std::max(l.reloc_limit, s.dest + s.ph.p_filesz);
        if (s.ph.p_flags & elf::PF_X) {
            text_end = std::max(text_end, s.dest + s.ph.p_memsz);
            if (eh.e_entry >= s.ph.p_paddr && eh.e_entry < s.ph.p_paddr + s.ph.p_filesz)
                entry_ok = true;
        }
        if (s.ph.p_vaddr - LINK_VIRT == s.dest)
            l.moving.push_back({s.ph.p_vaddr, s.ph.p_filesz, s.ph.p_memsz});
    }
    if (!entry_ok)
        return "entry point " + hex(eh.e_entry) +
               " is no physical address inside the file bytes of an executable PT_LOAD segment";
    if (l.reloc_limit == 0)
        return "the kernel has no file-backed bytes to load";
    l.text_size = (text_end + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
    l.entry_offset = eh.e_entry - LOAD_PHYS;
    *out = l;
    return "";
}

} // namespace payload
