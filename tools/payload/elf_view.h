// Bounds-checked reads of records from an ELF file held in memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/payload/elf64.h"

namespace payload {

std::string hex(uint64_t v);

// Reads a record of type T at byte offset off; false when it does not fit.
template <typename T>
bool read_record(const std::vector<uint8_t> &file, uint64_t off, T *out)
{
    if (off > file.size() || file.size() - off < sizeof(T))
        return false;
    std::memcpy(out, file.data() + off, sizeof(T));
    return true;
}

// Program header i; false when the table does not fit the file.
bool read_phdr(const std::vector<uint8_t> &file, const elf::Ehdr &eh, unsigned i, elf::Phdr *out);
bool read_shdr(const std::vector<uint8_t> &file, const elf::Ehdr &eh, unsigned i, elf::Shdr *out);
// Name of a section from the section-name table ("?" when unreadable).
std::string section_name(const std::vector<uint8_t> &file, const elf::Ehdr &eh, const elf::Shdr &sh);

} // namespace payload
