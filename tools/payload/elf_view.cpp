#include "tools/payload/elf_view.h"

#include <cstdio>

namespace payload {

std::string hex(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof(buf), "0x%llx", (unsigned long long)v);
    return buf;
}

bool read_phdr(const std::vector<uint8_t> &file, const elf::Ehdr &eh, unsigned i, elf::Phdr *out)
{
    if (i >= eh.e_phnum)
        return false;
    uint64_t off = eh.e_phoff + (uint64_t)i * sizeof(elf::Phdr);
    if (off < eh.e_phoff)
        return false;
    return read_record(file, off, out);
}

bool read_shdr(const std::vector<uint8_t> &file, const elf::Ehdr &eh, unsigned i, elf::Shdr *out)
{
    if (i >= eh.e_shnum)
        return false;
    uint64_t off = eh.e_shoff + (uint64_t)i * sizeof(elf::Shdr);
    if (off < eh.e_shoff)
        return false;
    return read_record(file, off, out);
}

std::string section_name(const std::vector<uint8_t> &file, const elf::Ehdr &eh, const elf::Shdr &sh)
{
    elf::Shdr strtab;
    if (!read_shdr(file, eh, eh.e_shstrndx, &strtab) || sh.sh_name >= strtab.sh_size)
        return "?";
    uint64_t off = strtab.sh_offset + sh.sh_name;
    std::string name;
    while (off < file.size() && off < strtab.sh_offset + strtab.sh_size && file[off] && name.size() < 256)
        name.push_back((char)file[off++]);
    return name.empty() ? "?" : name;
}

} // namespace payload
