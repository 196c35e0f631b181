// The three relocation lists from the kernel's own relocation records.
//
// A field needs patching when moving the kernel by delta changes the value
// it must hold:
//   R_X86_64_64              target moves: +delta (64-bit list)
//   R_X86_64_32, _32S        target moves: +delta (32-bit list)
//   R_X86_64_PC32, _PLT32    target fixed while the field moves: -delta
//                            (inverse 32-bit list)
// and needs nothing when both ends move together (PC-relative) or the target
// is fixed (absolute). A target is fixed when its symbol is absolute or lies
// in a segment that does not move with the kernel. Every other type, and any
// field outside the kernel's moving file-backed bytes, is refused.
#include <algorithm>

#include "tools/payload/elf_view.h"
#include "tools/payload/payload_pack.h"

namespace payload {

namespace {

struct reloc_context {
    const std::vector<uint8_t> &file;
    const elf::Ehdr &eh;
    const kernel_layout &layout;
};

bool in_moving(const kernel_layout &l, uint64_t vaddr, bool end_inclusive)
{
    for (const auto &r : l.moving) {
        if (vaddr >= r.vaddr && (vaddr < r.vaddr + r.memsz || (end_inclusive && vaddr == r.vaddr + r.memsz)))
            return true;
    }
    return false;
}

// Whether a field of width bytes at vaddr lies inside the file-backed bytes
// of a moving segment (and so below the relocation limit).
bool field_in_kernel(const kernel_layout &l, uint64_t vaddr, unsigned width)
{
    for (const auto &r : l.moving) {
        if (vaddr >= r.vaddr && vaddr - r.vaddr <= r.filesz && r.filesz - (vaddr - r.vaddr) >= width)
            return vaddr - LINK_VIRT + width <= l.reloc_limit;
    }
    return false;
}

// Whether symbol sym of symbol table symtab names a target that moves with
// the kernel. "" on success, else why the symbol cannot be judged.
std::string target_moves(const reloc_context &c, const elf::Shdr &symtab, uint32_t sym, bool *moves)
{
    if (sym == 0) {  // no symbol: the addend alone, an absolute value
        *moves = false;
        return "";
    }
    elf::Sym s;
    if (symtab.sh_entsize != sizeof(elf::Sym) || (uint64_t)sym >= symtab.sh_size / sizeof(elf::Sym) ||
        !read_record(c.file, symtab.sh_offset + (uint64_t)sym * sizeof(elf::Sym), &s))
        return "symbol " + std::to_string(sym) + " is not in its symbol table";
    if (s.st_shndx == elf::SHN_ABS) {
        *moves = false;
        return "";
    }
    if (s.st_shndx == elf::SHN_UNDEF)
        return "symbol " + std::to_string(sym) + " is undefined";
    if (s.st_shndx >= elf::SHN_LORESERVE)
        return "symbol " + std::to_string(sym) + " has special section index " + hex(s.st_shndx);
    elf::Shdr target;
    if (!read_shdr(c.file, c.eh, s.st_shndx, &target))
        return "symbol " + std::to_string(sym) + " names a missing section";
    if (!(target.sh_flags & elf::SHF_ALLOC))
        return "symbol " + std::to_string(sym) + " lies in a section that is not loaded";
    *moves = in_moving(c.layout, target.sh_addr, true);
    return "";
}

struct field {
    uint64_t vaddr;
    unsigned width;
    std::string where;
};

} // namespace

std::string build_reloc_lists(const std::vector<uint8_t> &file, const kernel_layout &layout, reloc_lists *out)
{
    elf::Ehdr eh;
    if (!read_record(file, 0, &eh))
        return "not an ELF file";
    reloc_context c{file, eh, layout};
    reloc_lists lists;
    std::vector<field> fields;
    bool any_rela = false;

    for (unsigned i = 0; i < eh.e_shnum; i++) {
        elf::Shdr sh;
        if (!read_shdr(file, eh, i, &sh))
            return "section header " + std::to_string(i) + " runs past the end of the file";
        if (sh.sh_type != elf::SHT_RELA && sh.sh_type != elf::SHT_REL)
            continue;
        elf::Shdr applies_to;
        if (!read_shdr(file, eh, sh.sh_info, &applies_to))
            return "relocation section " + section_name(file, eh, sh) + " applies to a missing section";
        if (!(applies_to.sh_flags & elf::SHF_ALLOC))
            continue;  // debugging information and the like: never loaded
        std::string sec = section_name(file, eh, sh);
        if (sh.sh_type == elf::SHT_REL)
            return "relocation section " + sec + " is SHT_REL; only SHT_RELA is understood";
        any_rela = true;
        elf::Shdr symtab;
        if (!read_shdr(file, eh, sh.sh_link, &symtab) || symtab.sh_type != elf::SHT_SYMTAB)
            return "relocation section " + sec + " has no symbol table";
        if (sh.sh_entsize != sizeof(elf::Rela) || sh.sh_offset > file.size() ||
            file.size() - sh.sh_offset < sh.sh_size)
            return "relocation section " + sec + " is malformed";
        uint64_t n = sh.sh_size / sizeof(elf::Rela);
        for (uint64_t k = 0; k < n; k++) {
            elf::Rela r;
            read_record(file, sh.sh_offset + k * sizeof(elf::Rela), &r);
            uint32_t type = elf::rela_type(r);
            std::string where = "relocation " + std::to_string(k) + " of " + sec + " (type " +
                                std::to_string(type) + ", field " + hex(r.r_offset) + ")";
            bool moves = false;
            switch (type) {
            case elf::R_X86_64_NONE:
            case elf::R_X86_64_SIZE32:
            case elf::R_X86_64_SIZE64:
                continue;
            case elf::R_X86_64_64:
            case elf::R_X86_64_32:
            case elf::R_X86_64_32S:
            case elf::R_X86_64_PC32:
            case elf::R_X86_64_PLT32:
            case elf::R_X86_64_PC64:
                break;
            default:
                return where + ": relocation type " + std::to_string(type) +
                       " is not one the payload format can express";
            }
            std::string err = target_moves(c, symtab, elf::rela_sym(r), &moves);
            if (!err.empty())
                return where + ": " + err;
            std::vector<uint32_t> *list = nullptr;
            unsigned width = 4;
            switch (type) {
            case elf::R_X86_64_64:
                list = moves ? &lists.reloc_list_64 : nullptr;
                width = 8;
                break;
            case elf::R_X86_64_32:
            case elf::R_X86_64_32S:
                list = moves ? &lists.reloc_list_32 : nullptr;
                break;
            case elf::R_X86_64_PC32:
            case elf::R_X86_64_PLT32:
            case elf::R_X86_64_PC64: {
                // PC-relative: the value changes only when one end moves.
                bool field_moves = in_moving(layout, r.r_offset, false);
                if (field_moves == moves)
                    break;
                if (!field_moves)
                    return where + ": PC-relative field in a part of the kernel that does not move, "
                                   "aimed at one that does";
                if (type == elf::R_X86_64_PC64)
                    return where + ": a 64-bit PC-relative field aimed at a fixed target would need "
                                   "an inverse 64-bit list, which the payload format lacks";
                list = &lists.reloc_list_inverse_32;
                break;
            }
            }
            if (!list)
                continue;
            if (!field_in_kernel(layout, r.r_offset, width))
                return where + ": field lies outside the kernel's loaded bytes "
                               "(below the relocation limit " + hex(layout.reloc_limit) + ")";
            list->push_back((uint32_t)r.r_offset);
            fields.push_back({r.r_offset, width, where});
        }
    }
    if (!any_rela)
        return "no relocation sections for loaded sections: link the kernel with -Wl,-q "
               "(--emit-relocs)";

    std::sort(fields.begin(), fields.end(), [](const field &a, const field &b) { return a.vaddr < b.vaddr; });
    for (size_t i = 1; i < fields.size(); i++) {
        if (fields[i - 1].vaddr + fields[i - 1].width > fields[i].vaddr)
            return fields[i].where + ": overlaps the field of " + fields[i - 1].where +
                   " (it would be patched twice)";
    }
    std::sort(lists.reloc_list_64.begin(), lists.reloc_list_64.end());
    std::sort(lists.reloc_list_inverse_32.begin(), lists.reloc_list_inverse_32.end());
    std::sort(lists.reloc_list_32.begin(), lists.reloc_list_32.end());
    *out = std::move(lists);
    return "";
}

std::vector<uint8_t> reloc_table_bytes(const reloc_lists &lists)
{
    std::vector<uint32_t> words;
    words.push_back(0);
    words.insert(words.end(), lists.reloc_list_64.begin(), lists.reloc_list_64.end());
    words.push_back(0);
    words.insert(words.end(), lists.reloc_list_inverse_32.begin(), lists.reloc_list_inverse_32.end());
    words.push_back(0);
    words.insert(words.end(), lists.reloc_list_32.begin(), lists.reloc_list_32.end());
    std::vector<uint8_t> bytes(words.size() * 4);
    for (size_t i = 0; i < words.size(); i++) {
        for (int b = 0; b < 4; b++)
            bytes[i * 4 + b] = (uint8_t)(words[i] >> (8 * b));
    }
    return bytes;
}

} // namespace payload
