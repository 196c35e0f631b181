// The ELF64 records the module loader reads (relocatable x86-64 objects).
#pragma once

#include "lib/types.h"

// Gives the byte layout of 64-bit object file records, with the constants and small decoders
// needed to interpret their fields. The size assertions pin each layout, because a changed field
// type or stray padding would shift the fields after it.
struct elf64_ehdr {
    u8 e_ident[16];
    u16 e_type;
    u16 e_machine;
    u32 e_version;
    u64 e_entry;
    u64 e_phoff;
    u64 e_shoff;
    u32 e_flags;
    u16 e_ehsize;
    u16 e_phentsize;
    u16 e_phnum;
    u16 e_shentsize;
    u16 e_shnum;
    u16 e_shstrndx;
};
static_assert(sizeof(elf64_ehdr) == 64, "ELF64 header");

struct elf64_shdr {
    u32 sh_name;
    u32 sh_type;
    u64 sh_flags;
    u64 sh_addr;
    u64 sh_offset;
    u64 sh_size;
    u32 sh_link;
    u32 sh_info;
    u64 sh_addralign;
    u64 sh_entsize;
};
static_assert(sizeof(elf64_shdr) == 64, "ELF64 section header");

struct elf64_sym {
    u32 st_name;
    u8 st_info;
    u8 st_other;
    u16 st_shndx;
    u64 st_value;
    u64 st_size;
};
static_assert(sizeof(elf64_sym) == 24, "ELF64 symbol");

struct elf64_rela {
    u64 r_offset;
    u64 r_info;
    s64 r_addend;
};
static_assert(sizeof(elf64_rela) == 24, "ELF64 relocation");

enum : u16 { ET_REL = 1, EM_X86_64 = 62 };
enum : u8 { ELFCLASS64 = 2, ELFDATA2LSB = 1, EV_CURRENT = 1 };
enum : u32 {
    SHT_NULL = 0, SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4,
    SHT_NOTE = 7, SHT_NOBITS = 8, SHT_REL = 9,
};
enum : u64 { SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4 };
// Values from SHN_LORESERVE up are special meanings, not positions in the section table, so they
// must be sorted out before st_shndx is used as an index.
enum : u16 { SHN_UNDEF = 0, SHN_LORESERVE = 0xff00, SHN_ABS = 0xfff1, SHN_COMMON = 0xfff2 };
enum : u8 { STB_LOCAL = 0, STB_GLOBAL = 1, STB_WEAK = 2 };
enum : u8 { STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2, STT_SECTION = 3 };

enum : u32 {
    R_X86_64_NONE = 0,
    R_X86_64_64 = 1,
    R_X86_64_PC32 = 2,
    R_X86_64_PLT32 = 4,
    R_X86_64_32 = 10,
    R_X86_64_32S = 11,
    R_X86_64_PC64 = 24,
};

// Binding is the high nibble and type the low one: 0x12 gives STB_GLOBAL and STT_FUNC.
inline u8 elf64_st_bind(u8 info) { return info >> 4; }
inline u8 elf64_st_type(u8 info) { return info & 0xf; }
// An r_info of 0x500000002 splits into symbol index 5 and type 2, R_X86_64_PC32.
inline u32 elf64_r_sym(u64 info) { return static_cast<u32>(info >> 32); }
inline u32 elf64_r_type(u64 info) { return static_cast<u32>(info); }
