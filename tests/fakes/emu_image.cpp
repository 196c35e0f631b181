#include "fakes/emu_image.h"

#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

void emu_check(uc_err e, const char *what)
{
    if (e != UC_ERR_OK) {
        fprintf(stderr, "unicorn: %s: %s\n", what, uc_strerror(e));
        abort();
    }
}

std::map<std::string, uint64_t> emu_load_image(uc_engine *uc, const std::string &pm_elf, uint64_t base)
{
    std::ifstream in(pm_elf, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < sizeof(Elf64_Ehdr)) {
        fprintf(stderr, "cannot read %s\n", pm_elf.c_str());
        abort();
    }
    const Elf64_Ehdr *eh = (const Elf64_Ehdr *)file.data();
    const Elf64_Phdr *ph = (const Elf64_Phdr *)(file.data() + eh->e_phoff);
    for (int i = 0; i < eh->e_phnum; i++) {
        if (ph[i].p_type == PT_LOAD && ph[i].p_filesz)
            emu_check(uc_mem_write(uc, base + ph[i].p_vaddr, file.data() + ph[i].p_offset, ph[i].p_filesz),
                      "load");
    }
    std::map<std::string, uint64_t> symbols;
    const Elf64_Shdr *sh = (const Elf64_Shdr *)(file.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; i++) {
        if (sh[i].sh_type != SHT_SYMTAB)
            continue;
        const Elf64_Sym *syms = (const Elf64_Sym *)(file.data() + sh[i].sh_offset);
        const char *names = (const char *)file.data() + sh[sh[i].sh_link].sh_offset;
        for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); k++)
            symbols[names + syms[k].st_name] = syms[k].st_value;
    }
    return symbols;
}
