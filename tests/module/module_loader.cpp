// The host's module loader (see module_loader.h). The file is outside input:
// every offset, size, index and string is checked against the file before
// use, and the signature is checked before any byte of the ELF is read.
#include "module_loader.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "elf64.h"

namespace {

const u64 kMaxSectionSize = 16u << 20;
const u64 kMaxImageSize = 64u << 20;
const u64 kPage = 4096;
const u64 kThunkSize = 16;
const u64 kLowLimit = 1ull << 31;   // the kernel code model reaches the low 2 GiB

struct loader_state {
    const u8 *elf = nullptr;
    size_t len = 0;
    const loader_config *config = nullptr;
    loaded_module *out = nullptr;
    std::string *message = nullptr;
    std::string modname = "module";

    std::vector<elf64_shdr> sh;
    std::vector<std::string> names;
    std::vector<u64> load_address;     // per section: 0 when not loaded
    u32 symtab = 0;
    std::vector<elf64_sym> syms;
    std::vector<std::string> symnames;
    std::vector<u64> symvalue;
    std::vector<bool> symresolved;
    std::vector<modversion_info> versions;
    u64 thunk_next = 0, thunk_end = 0;
    u64 exec_begin = 0, exec_end = 0, ro_begin = 0, ro_end = 0;
    std::vector<std::pair<u64, u64>> thunks;   // target -> thunk
};

int refuse(loader_state &s, const std::string &text, int err = -KE_ENOEXEC)
{
    *s.message = s.modname + ": " + text;
    return err;
}

std::string hex(u64 v)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

bool in_file(const loader_state &s, u64 offset, u64 size)
{
    return offset <= s.len && size <= s.len - offset;
}

// A NUL-terminated string at "offset" of a table that lies in the file.
bool table_string(const loader_state &s, const elf64_shdr &table, u64 offset, std::string *out)
{
    if (offset >= table.sh_size)
        return false;
    const char *begin = reinterpret_cast<const char *>(s.elf + table.sh_offset + offset);
    const void *nul = memchr(begin, 0, table.sh_size - offset);
    if (!nul)
        return false;
    out->assign(begin, static_cast<const char *>(nul));
    return true;
}

int read_headers(loader_state &s)
{
    if (s.len < sizeof(elf64_ehdr))
        return refuse(s, "file too short for an ELF header");
    elf64_ehdr eh;
    memcpy(&eh, s.elf, sizeof(eh));
    static const u8 magic[4] = {0x7f, 'E', 'L', 'F'};
    if (memcmp(eh.e_ident, magic, 4) != 0)
        return refuse(s, "not an ELF file");
    if (eh.e_ident[4] != ELFCLASS64 || eh.e_ident[5] != ELFDATA2LSB || eh.e_ident[6] != EV_CURRENT)
        return refuse(s, "not a little-endian ELF64 file");
    if (eh.e_type != ET_REL || eh.e_machine != EM_X86_64 || eh.e_version != EV_CURRENT)
        return refuse(s, "not an x86-64 relocatable object");
    if (eh.e_phnum != 0)
        return refuse(s, "a module has no program headers");
    if (eh.e_ehsize != sizeof(elf64_ehdr) || eh.e_shentsize != sizeof(elf64_shdr))
        return refuse(s, "unexpected ELF header or section header size");
    if (eh.e_shnum == 0 || eh.e_shnum >= SHN_LORESERVE || eh.e_shstrndx >= eh.e_shnum)
        return refuse(s, "bad section count or name table index");
    if (!in_file(s, eh.e_shoff, u64(eh.e_shnum) * sizeof(elf64_shdr)))
        return refuse(s, "section header table lies outside the file");
    s.sh.resize(eh.e_shnum);
    memcpy(s.sh.data(), s.elf + eh.e_shoff, s.sh.size() * sizeof(elf64_shdr));
    for (size_t i = 1; i < s.sh.size(); i++) {
        const elf64_shdr &h = s.sh[i];
        if (h.sh_type != SHT_NOBITS && !in_file(s, h.sh_offset, h.sh_size))
            return refuse(s, "section " + std::to_string(i) + " lies outside the file");
    }
    const elf64_shdr &names = s.sh[eh.e_shstrndx];
    if (names.sh_type != SHT_STRTAB)
        return refuse(s, "section name table is not a string table");
    s.names.resize(s.sh.size());
    for (size_t i = 1; i < s.sh.size(); i++)
        if (!table_string(s, names, s.sh[i].sh_name, &s.names[i]))
            return refuse(s, "section " + std::to_string(i) + " has a bad name");
    return 0;
}

int find_section(const loader_state &s, const char *name)
{
    for (size_t i = 1; i < s.sh.size(); i++)
        if (s.names[i] == name)
            return static_cast<int>(i);
    return -1;
}

int read_modinfo(loader_state &s)
{
    int idx = find_section(s, ".modinfo");
    if (idx < 0 || s.sh[idx].sh_type != SHT_PROGBITS)
        return refuse(s, "no .modinfo section");
    const elf64_shdr &h = s.sh[idx];
    const char *p = reinterpret_cast<const char *>(s.elf + h.sh_offset);
    u64 at = 0;
    while (at < h.sh_size) {
        const void *nul = memchr(p + at, 0, h.sh_size - at);
        if (!nul)
            return refuse(s, ".modinfo ends inside a string");
        std::string entry(p + at, static_cast<const char *>(nul));
        at += entry.size() + 1;
        if (!entry.empty())
            s.out->modinfo.push_back(entry);
    }
    std::string name = s.out->info("name");
    if (!name.empty())
        s.modname = name;
    bool found = false;
    for (const std::string &e : s.out->modinfo)
        if (e.rfind("vermagic=", 0) == 0)
            found = true;
    if (!found)
        return refuse(s, "no version magic in .modinfo");
    std::string magic = s.out->info("vermagic");
    if (magic != s.config->vermagic)
        return refuse(s, "version magic '" + magic + "' should be '" + s.config->vermagic + "'");
    return 0;
}

int read_versions(loader_state &s)
{
    int idx = find_section(s, "__versions");
    if (idx < 0)
        return refuse(s, "no symbol version table (__versions)");
    const elf64_shdr &h = s.sh[idx];
    if (h.sh_type != SHT_PROGBITS || h.sh_size % sizeof(modversion_info) != 0)
        return refuse(s, "malformed symbol version table");
    s.versions.resize(h.sh_size / sizeof(modversion_info));
    if (h.sh_size)
        memcpy(s.versions.data(), s.elf + h.sh_offset, h.sh_size);
    for (const modversion_info &v : s.versions)
        if (!memchr(v.name, 0, sizeof(v.name)))
            return refuse(s, "symbol version record with an unterminated name");
    return 0;
}

const loader_export *find_export(const loader_state &s, const std::string &name)
{
    for (size_t i = 0; i < s.config->export_count; i++)
        if (name == s.config->exports[i].name)
            return &s.config->exports[i];
    return nullptr;
}

int check_version(loader_state &s, const loader_export &e)
{
    for (const modversion_info &v : s.versions) {
        if (strcmp(v.name, e.name) != 0)
            continue;
        if (static_cast<u32>(v.crc) != e.crc || (v.crc >> 32) != 0)
            return refuse(s, std::string("disagrees about version of symbol ") + e.name +
                                 " (module " + hex(v.crc) + ", kernel " + hex(e.crc) + ")",
                          -KE_EINVAL);
        return 0;
    }
    return refuse(s, std::string("no symbol version for ") + e.name, -KE_EINVAL);
}

int read_symbols(loader_state &s)
{
    int found = -1;
    for (size_t i = 1; i < s.sh.size(); i++) {
        if (s.sh[i].sh_type != SHT_SYMTAB)
            continue;
        if (found >= 0)
            return refuse(s, "more than one symbol table");
        found = static_cast<int>(i);
    }
    if (found < 0)
        return refuse(s, "no symbol table");
    const elf64_shdr &h = s.sh[found];
    if (h.sh_entsize != sizeof(elf64_sym) || h.sh_size % sizeof(elf64_sym) != 0 ||
        h.sh_size == 0)
        return refuse(s, "malformed symbol table");
    if (h.sh_link == 0 || h.sh_link >= s.sh.size() || s.sh[h.sh_link].sh_type != SHT_STRTAB)
        return refuse(s, "symbol table without a string table");
    s.symtab = static_cast<u32>(found);
    s.syms.resize(h.sh_size / sizeof(elf64_sym));
    memcpy(s.syms.data(), s.elf + h.sh_offset, h.sh_size);
    s.symnames.resize(s.syms.size());
    for (size_t i = 1; i < s.syms.size(); i++)
        if (!table_string(s, s.sh[h.sh_link], s.syms[i].st_name, &s.symnames[i]))
            return refuse(s, "symbol " + std::to_string(i) + " has a bad name");
    return 0;
}

// Every import must be known, and its version record must match.
int check_imports(loader_state &s)
{
    const loader_export *layout = find_export(s, "module_layout");
    if (layout) {
        int err = check_version(s, *layout);
        if (err)
            return err;
    }
    for (size_t i = 1; i < s.syms.size(); i++) {
        if (s.syms[i].st_shndx != SHN_UNDEF)
            continue;
        if (s.symnames[i].empty())
            return refuse(s, "undefined symbol without a name");
        const loader_export *e = find_export(s, s.symnames[i]);
        if (!e)
            return refuse(s, "unknown symbol " + s.symnames[i], -KE_ENOENT);
        int err = check_version(s, *e);
        if (err)
            return err;
    }
    return 0;
}

bool loadable(const loader_state &s, size_t i)
{
    return (s.sh[i].sh_flags & SHF_ALLOC) && s.names[i] != ".modinfo" &&
           s.names[i] != "__versions";
}

u64 align_up(u64 v, u64 a) { return (v + a - 1) & ~(a - 1); }

int layout(loader_state &s)
{
    // Thunks: one per imported function, one per static-call function.
    u64 nthunks = 0;
    for (size_t i = 1; i < s.syms.size(); i++)
        if (s.syms[i].st_shndx == SHN_UNDEF)
            nthunks += 2;
    s.load_address.assign(s.sh.size(), 0);
    std::vector<u64> offset(s.sh.size(), 0);
    u64 at = 0;
    for (int group = 0; group < 3; group++) {
        at = align_up(at, kPage);
        if (group == 1)
            s.ro_begin = at;
        if (group == 2)
            s.ro_end = at;
        for (size_t i = 1; i < s.sh.size(); i++) {
            if (!loadable(s, i))
                continue;
            const elf64_shdr &h = s.sh[i];
            int g = (h.sh_flags & SHF_EXECINSTR) ? 0 : (h.sh_flags & SHF_WRITE) ? 2 : 1;
            if (g != group)
                continue;
            if (h.sh_type != SHT_PROGBITS && h.sh_type != SHT_NOBITS && h.sh_type != SHT_NOTE)
                return refuse(s, "section " + s.names[i] + " of an unexpected type is loaded");
            u64 a = h.sh_addralign ? h.sh_addralign : 1;
            if ((a & (a - 1)) != 0 || a > kPage)
                return refuse(s, "section " + s.names[i] + " has a bad alignment");
            if (h.sh_size > kMaxSectionSize)
                return refuse(s, "section " + s.names[i] + " is too large");
            at = align_up(at, a);
            offset[i] = at;
            at += h.sh_size;
        }
        if (group == 0) {
            at = align_up(at, kThunkSize);
            s.exec_end = at + nthunks * kThunkSize;
            s.thunk_next = at;
            s.thunk_end = s.exec_end;
            at = s.exec_end;
        }
        if (at > kMaxImageSize)
            return refuse(s, "module image is too large");
    }
    u64 size = align_up(at ? at : 1, kPage);
    void *base = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (base == MAP_FAILED)
        return refuse(s, "no memory below 2 GiB for the module", -KE_ENOMEM);
    s.out->base = static_cast<u8 *>(base);
    s.out->size = size;
    const u64 b = reinterpret_cast<u64>(base);
    if (b + size > kLowLimit)
        return refuse(s, "module memory is not below 2 GiB", -KE_ENOMEM);
    s.exec_begin = b;
    s.exec_end += b;
    s.thunk_next += b;
    s.thunk_end += b;
    s.ro_begin += b;
    s.ro_end += b;
    for (size_t i = 1; i < s.sh.size(); i++) {
        if (!loadable(s, i))
            continue;
        s.load_address[i] = b + offset[i];
        if (s.sh[i].sh_type != SHT_NOBITS)
            memcpy(reinterpret_cast<void *>(s.load_address[i]), s.elf + s.sh[i].sh_offset,
                   s.sh[i].sh_size);
        s.out->sections.push_back(
            {s.names[i], static_cast<u32>(i), s.load_address[i], s.sh[i].sh_size, s.sh[i].sh_flags});
    }
    return 0;
}

// A jump to "target" from the module's thunk area: jmp *0(%rip); .quad target.
u64 thunk_for(loader_state &s, u64 target)
{
    for (const auto &t : s.thunks)
        if (t.first == target)
            return t.second;
    if (s.thunk_next + kThunkSize > s.thunk_end)
        return 0;
    u8 *p = reinterpret_cast<u8 *>(s.thunk_next);
    const u8 jump[6] = {0xff, 0x25, 0, 0, 0, 0};
    memcpy(p, jump, sizeof(jump));
    memcpy(p + 6, &target, sizeof(target));
    p[14] = 0xcc;
    p[15] = 0xcc;
    u64 at = s.thunk_next;
    s.thunk_next += kThunkSize;
    s.thunks.push_back({target, at});
    return at;
}

int resolve_symbols(loader_state &s)
{
    s.symvalue.assign(s.syms.size(), 0);
    s.symresolved.assign(s.syms.size(), false);
    s.symresolved[0] = true;   // the null symbol: value 0
    for (size_t i = 1; i < s.syms.size(); i++) {
        const elf64_sym &sym = s.syms[i];
        if (sym.st_shndx == SHN_UNDEF) {
            const loader_export *e = find_export(s, s.symnames[i]);
            if (!e)
                return refuse(s, "unknown symbol " + s.symnames[i], -KE_ENOENT);
            u64 v = e->address;
            if (e->kind == KERNEL_EXPORT_FUNC) {
                v = thunk_for(s, e->address);
                if (!v)
                    return refuse(s, "out of import thunks");
            }
            s.symvalue[i] = v;
            s.symresolved[i] = true;
        } else if (sym.st_shndx == SHN_ABS) {
            s.symvalue[i] = sym.st_value;
            s.symresolved[i] = true;
        } else if (sym.st_shndx == SHN_COMMON) {
            return refuse(s, "common symbol " + s.symnames[i] + " (build with -fno-common)");
        } else if (sym.st_shndx >= s.sh.size()) {
            return refuse(s, "symbol " + s.symnames[i] + " in a bad section");
        } else if (s.load_address[sym.st_shndx]) {
            if (sym.st_value > s.sh[sym.st_shndx].sh_size)
                return refuse(s, "symbol " + s.symnames[i] + " lies outside its section");
            s.symvalue[i] = s.load_address[sym.st_shndx] + sym.st_value;
            s.symresolved[i] = true;
            if (!s.symnames[i].empty() && elf64_st_type(sym.st_info) != STT_SECTION)
                s.out->symbols.push_back({s.symnames[i], s.symvalue[i]});
        }
    }
    return 0;
}

bool fits_s32(s64 v) { return v >= -(s64(1) << 31) && v < (s64(1) << 31); }

int apply_one(loader_state &s, size_t target, const elf64_rela &r, size_t index)
{
    const u32 type = elf64_r_type(r.r_info);
    const u32 symi = elf64_r_sym(r.r_info);
    const std::string where = s.names[target] + "+" + hex(r.r_offset);
    u64 width;
    switch (type) {
    case R_X86_64_NONE: return 0;
    case R_X86_64_64: case R_X86_64_PC64: width = 8; break;
    case R_X86_64_PC32: case R_X86_64_PLT32: case R_X86_64_32: case R_X86_64_32S: width = 4; break;
    default:
        return refuse(s, "unknown relocation type " + std::to_string(type) + " at " + where +
                             " (relocation " + std::to_string(index) + ")");
    }
    if (symi >= s.syms.size())
        return refuse(s, "relocation at " + where + " names a bad symbol");
    if (!s.symresolved[symi])
        return refuse(s, "relocation at " + where + " against a symbol that is not loaded");
    if (s.sh[target].sh_size < width || r.r_offset > s.sh[target].sh_size - width)
        return refuse(s, "relocation at " + where + " lies outside its section");
    if (s.sh[target].sh_type == SHT_NOBITS)
        return refuse(s, "relocation into " + s.names[target] + ", which has no contents");
    const u64 P = s.load_address[target] + r.r_offset;
    const u64 S = s.symvalue[symi];
    const u64 value = S + static_cast<u64>(r.r_addend);
    void *loc = reinterpret_cast<void *>(P);
    switch (type) {
    case R_X86_64_64:
        memcpy(loc, &value, 8);
        break;
    case R_X86_64_PC64: {
        u64 v = value - P;
        memcpy(loc, &v, 8);
        break;
    }
    case R_X86_64_32: {
        if (value > 0xffffffffull)
            return refuse(s, "relocation at " + where + " overflows 32 bits");
        u32 v = static_cast<u32>(value);
        memcpy(loc, &v, 4);
        break;
    }
    case R_X86_64_32S: {
        if (!fits_s32(static_cast<s64>(value)))
            return refuse(s, "relocation at " + where + " overflows 32 signed bits");
        s32 v = static_cast<s32>(value);
        memcpy(loc, &v, 4);
        break;
    }
    default: {   // PC32, PLT32
        s64 v = static_cast<s64>(value - P);
        if (!fits_s32(v))
            return refuse(s, "relocation at " + where + " is out of reach");
        s32 v32 = static_cast<s32>(v);
        memcpy(loc, &v32, 4);
        break;
    }
    }
    return 0;
}

int apply_relocations(loader_state &s)
{
    for (size_t i = 1; i < s.sh.size(); i++) {
        const elf64_shdr &h = s.sh[i];
        if (h.sh_type == SHT_REL)
            return refuse(s, "REL relocations are not supported (only RELA)");
        if (h.sh_type != SHT_RELA)
            continue;
        if (h.sh_info == 0 || h.sh_info >= s.sh.size())
            return refuse(s, "relocation section " + s.names[i] + " has a bad target");
        if (!s.load_address[h.sh_info])
            continue;   // relocates something that is not loaded
        if (h.sh_link != s.symtab)
            return refuse(s, "relocation section " + s.names[i] + " uses another symbol table");
        if (h.sh_entsize != sizeof(elf64_rela) || h.sh_size % sizeof(elf64_rela) != 0)
            return refuse(s, "malformed relocation section " + s.names[i]);
        for (u64 k = 0; k < h.sh_size / sizeof(elf64_rela); k++) {
            elf64_rela r;
            memcpy(&r, s.elf + h.sh_offset + k * sizeof(r), sizeof(r));
            int err = apply_one(s, h.sh_info, r, k);
            if (err)
                return err;
        }
    }
    return 0;
}

bool in_exec(const loader_state &s, u64 address, u64 size)
{
    for (const loaded_section &sec : s.out->sections)
        if ((sec.flags & SHF_EXECINSTR) && address >= sec.address && size <= sec.size &&
            address - sec.address <= sec.size - size)
            return true;
    return false;
}

int patch_static_calls(loader_state &s)
{
    const loaded_section *sec = s.out->section(".static_call_sites");
    if (!sec)
        return 0;
    if (sec->size % sizeof(static_call_site) != 0)
        return refuse(s, "malformed .static_call_sites");
    for (u64 k = 0; k < sec->size / sizeof(static_call_site); k++) {
        const u64 rec = sec->address + k * sizeof(static_call_site);
        static_call_site site;
        memcpy(&site, reinterpret_cast<void *>(rec), sizeof(site));
        const u64 call = rec + static_cast<s64>(site.addr);
        const u64 key = rec + 4 + static_cast<s64>(site.key);
        const u64 trampoline = key & ~u64(STATIC_CALL_SITE_FLAGS);
        const loader_export *e = nullptr;
        for (size_t i = 0; i < s.config->export_count; i++)
            if (s.config->exports[i].static_call_func &&
                s.config->exports[i].kind == KERNEL_EXPORT_FUNC) {
                for (const auto &t : s.thunks)
                    if (t.first == s.config->exports[i].address && t.second == trampoline)
                        e = &s.config->exports[i];
            }
        if (!e)
            return refuse(s, "static call site " + std::to_string(k) + " names no known static call");
        if (!in_exec(s, call, 5))
            return refuse(s, "static call site " + std::to_string(k) + " lies outside the code");
        u8 insn[5];
        memcpy(insn, reinterpret_cast<void *>(call), 5);
        s32 rel;
        memcpy(&rel, insn + 1, 4);
        if (insn[0] != 0xe8 || call + 5 + static_cast<s64>(rel) != trampoline)
            return refuse(s, "static call site " + std::to_string(k) +
                                 " is not a call of its trampoline " + e->name);
        const u64 target = thunk_for(s, e->static_call_func);
        if (!target)
            return refuse(s, "out of import thunks");
        s32 nrel = static_cast<s32>(static_cast<s64>(target - (call + 5)));
        memcpy(reinterpret_cast<void *>(call + 1), &nrel, 4);
        s.out->static_calls_patched++;
    }
    return 0;
}

u64 find_symbol(const loader_state &s, const char *name, size_t *index)
{
    for (size_t i = 1; i < s.syms.size(); i++)
        if (s.symnames[i] == name && s.syms[i].st_shndx != SHN_UNDEF) {
            *index = i;
            return s.symvalue[i];
        }
    return 0;
}

int find_record(loader_state &s)
{
    size_t i = 0;
    u64 at = find_symbol(s, "__this_module", &i);
    if (!at || elf64_st_bind(s.syms[i].st_info) != STB_GLOBAL)
        return refuse(s, "no global __this_module record");
    if (s.syms[i].st_shndx >= s.sh.size() ||
        s.names[s.syms[i].st_shndx] != ".gnu.linkonce.this_module" ||
        s.syms[i].st_size != sizeof(module) ||
        s.syms[i].st_value + sizeof(module) > s.sh[s.syms[i].st_shndx].sh_size ||
        (s.sh[s.syms[i].st_shndx].sh_flags & SHF_WRITE) == 0 || (at % alignof(module)) != 0)
        return refuse(s, "__this_module is not a module record in .gnu.linkonce.this_module");
    module *m = reinterpret_cast<module *>(at);
    if (!memchr(m->name, 0, sizeof(m->name)))
        return refuse(s, "module name in __this_module is not terminated");
    std::string info_name = s.out->info("name");
    if (!info_name.empty() && info_name != m->name)
        return refuse(s, "module record names '" + std::string(m->name) +
                             "' but .modinfo names '" + info_name + "'");
    const u64 init = reinterpret_cast<u64>(m->init), exit = reinterpret_cast<u64>(m->exit);
    if ((init && !in_exec(s, init, 1)) || (exit && !in_exec(s, exit, 1)))
        return refuse(s, "init or exit routine outside the module's code");
    size_t j;
    u64 sym_init = find_symbol(s, "init_module", &j);
    u64 sym_exit = find_symbol(s, "cleanup_module", &j);
    if (sym_init != init || sym_exit != exit)
        return refuse(s, "init_module/cleanup_module differ from the module record");
    s.out->record = m;
    return 0;
}

bool module_string(const loader_state &s, u64 address)
{
    if (!s.out->contains(address))
        return false;
    const u64 end = reinterpret_cast<u64>(s.out->base) + s.out->size;
    return memchr(reinterpret_cast<void *>(address), 0, end - address) != nullptr;
}

int read_params(loader_state &s)
{
    const loaded_section *sec = s.out->section("__param");
    if (!sec)
        return 0;
    if (sec->size % sizeof(kernel_param) != 0 || sec->address % alignof(kernel_param) != 0)
        return refuse(s, "malformed __param section");
    const kernel_param *kp = reinterpret_cast<const kernel_param *>(sec->address);
    const size_t n = sec->size / sizeof(kernel_param);
    for (size_t i = 0; i < n; i++) {
        if (!module_string(s, reinterpret_cast<u64>(kp[i].name)))
            return refuse(s, "parameter " + std::to_string(i) + " has a bad name");
        bool known = false;
        for (size_t k = 0; k < s.config->param_ops_count; k++)
            if (kp[i].ops == s.config->param_ops[k])
                known = true;
        if (!known)
            return refuse(s, std::string("parameter ") + kp[i].name + " has an unknown type");
        const u64 arg = reinterpret_cast<u64>(kp[i].arg);
        if (!s.out->contains(arg) || !s.out->contains(arg + sizeof(int) - 1))
            return refuse(s, std::string("parameter ") + kp[i].name + " points outside the module");
        if (kp[i].mod != s.out->record)
            return refuse(s, std::string("parameter ") + kp[i].name + " belongs to another module");
    }
    s.out->params = kp;
    s.out->param_count = n;
    return 0;
}

int set_params(loader_state &s, const char *args)
{
    std::string all = args ? args : "";
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find(' ', at);
        if (end == std::string::npos)
            end = all.size();
        std::string word = all.substr(at, end - at);
        at = end + 1;
        if (word.empty())
            continue;
        size_t eq = word.find('=');
        std::string name = word.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
        const kernel_param *kp = nullptr;
        for (size_t i = 0; i < s.out->param_count; i++)
            if (name == s.out->params[i].name)
                kp = &s.out->params[i];
        if (!kp)
            return refuse(s, "unknown parameter '" + name + "'", -KE_ENOENT);
        int err = kp->ops->set(eq == std::string::npos ? nullptr : value.c_str(), kp);
        if (err)
            return refuse(s, "invalid value '" + value + "' for parameter '" + name + "'", err);
    }
    return 0;
}

int protect(loader_state &s)
{
    if (!s.config->protect)
        return 0;
    if (mprotect(reinterpret_cast<void *>(s.exec_begin), s.ro_begin - s.exec_begin,
                 PROT_READ | PROT_EXEC) != 0 ||
        (s.ro_end > s.ro_begin &&
         mprotect(reinterpret_cast<void *>(s.ro_begin), s.ro_end - s.ro_begin, PROT_READ) != 0))
        return refuse(s, "cannot protect the module's code", -KE_ENOMEM);
    return 0;
}

} // namespace

loaded_module::~loaded_module()
{
    if (base)
        munmap(base, size);
}

u64 loaded_module::symbol(const std::string &name) const
{
    for (const auto &s : symbols)
        if (s.first == name)
            return s.second;
    return 0;
}

const loaded_section *loaded_module::section(const std::string &name) const
{
    for (const auto &s : sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

std::string loaded_module::info(const std::string &key) const
{
    for (const std::string &e : modinfo)
        if (e.size() > key.size() && e.compare(0, key.size(), key) == 0 && e[key.size()] == '=')
            return e.substr(key.size() + 1);
    return "";
}

int module_load(const u8 *file, size_t len, const loader_config &config, const char *args,
                loaded_module *out, std::string *message)
{
    size_t signed_len = 0;
    const u8 *blob = nullptr;
    size_t blob_len = 0;
    int err = module_split_trailer(file, len, &signed_len, &blob, &blob_len, message);
    if (err)
        return err;
    if (!config.verify) {
        *message = "module: no signature check configured";
        return -KE_EKEYREJECTED;
    }
    std::string why;
    if (!config.verify(file, signed_len, blob, blob_len, config.trust, &why)) {
        *message = why;
        return -KE_EKEYREJECTED;
    }
    // Only now is the ELF trusted enough to be read.
    loader_state s;
    s.elf = file;
    s.len = signed_len;
    s.config = &config;
    s.out = out;
    s.message = message;
    int (*const steps[])(loader_state &) = {read_headers, read_modinfo, read_versions,
                                            read_symbols, check_imports, layout,
                                            resolve_symbols, apply_relocations,
                                            patch_static_calls, find_record, read_params};
    for (auto step : steps) {
        err = step(s);
        if (err)
            return err;
    }
    err = set_params(s, args);
    if (err)
        return err;
    return protect(s);
}
