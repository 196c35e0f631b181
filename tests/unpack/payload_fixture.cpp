/*
 * Gives the unpacker's host tests their inputs, a way to survive a fatal stop, and an independent
 * account of what relocation should change. run_unpack and boot_fatal share the single record
 * behind capture(): the first clears and arms it, the second stores the message and jumps back.
 */
#include "tests/unpack/payload_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "decompressor/runtime/boot_heap.h"
#include "tools/payload/elf64.h"
#include "tools/payload/payload_pack.h"

// The decompressor's fatal stop, as the unpacker's host tests see it.
void boot_fatal(const char *message)
{
    unpack_test::captured &c = unpack_test::capture();
    c.fatal = message;
    if (c.armed)
        std::longjmp(c.env, 1);
    // Outside run_unpack there is no live frame to jump to, so the stop ends the test program.
    std::abort();
}

namespace unpack_test {

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::map<std::string, uint64_t> read_constants(const std::string &path)
{
    std::map<std::string, uint64_t> m;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t eq = line.find('=');
        // Lines without "=0x" are skipped: "a=0x20" stores 32 under "a", while "a=20" stores
        // nothing.
        if (eq == std::string::npos || line.compare(eq + 1, 2, "0x") != 0)
            continue;
        m[line.substr(0, eq)] = std::strtoull(line.c_str() + eq + 1, nullptr, 16);
    }
    return m;
}

out_buffer::out_buffer(size_t n, uint8_t fill) : size(n)
{
    // Rounds up to whole 2 MiB units, as aligned_alloc wants a multiple of the alignment: 0x200001
    // becomes 0x400000. A zero n still gets one unit. size keeps the n asked for, and only those
    // bytes are filled.
    size_t rounded = (n + 0x1fffff) & ~(size_t)0x1fffff;
    data = (uint8_t *)std::aligned_alloc(0x200000, rounded ? rounded : 0x200000);
    std::memset(data, fill, n);
}

out_buffer::~out_buffer()
{
    std::free(data);
}

captured &capture()
{
    static captured c;
    return c;
}

void record_error(const char *message)
{
    capture().errors.push_back(message);
}

uint64_t run_unpack(const payload_source *src, uint8_t *output, uint64_t virt_addr)
{
    captured &c = capture();
    c.fatal.clear();
    c.errors.clear();
    // volatile: survives the longjmp out of boot_fatal.
    volatile uint64_t result = STOPPED;
    c.armed = true;
    if (setjmp(c.env) == 0)
        result = unpack_kernel_from(src, output, virt_addr, record_error);
    c.armed = false;
    return result;
}

void heap_reset()
{
    boot_heap_start = 0;
    boot_heap_end = 0;
    boot_heap_next = 0;
    boot_heap_live = 0;
}

// The last record for an offset wins, and the map yields offsets in ascending order.
std::map<uint64_t, field_change> expected_changes(const std::vector<uint8_t> &file)
{
    std::map<uint64_t, field_change> out;
    elf::Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof(eh));
    auto shdr = [&](unsigned i) {
        elf::Shdr s;
        std::memcpy(&s, file.data() + eh.e_shoff + (uint64_t)i * sizeof(s), sizeof(s));
        return s;
    };
    for (unsigned i = 0; i < eh.e_shnum; i++) {
        elf::Shdr rs = shdr(i);
        // sh_info names the section the records patch; one without SHF_ALLOC, such as debug
        // information, is not part of the loaded kernel.
        if (rs.sh_type != elf::SHT_RELA || !(shdr(rs.sh_info).sh_flags & elf::SHF_ALLOC))
            continue;
        elf::Shdr symtab = shdr(rs.sh_link);
        for (uint64_t k = 0; k < rs.sh_size / sizeof(elf::Rela); k++) {
            elf::Rela r;
            std::memcpy(&r, file.data() + rs.sh_offset + k * sizeof(r), sizeof(r));
            elf::Sym sym = {};
            if (elf::rela_sym(r))
                std::memcpy(&sym, file.data() + symtab.sh_offset + elf::rela_sym(r) * sizeof(sym), sizeof(sym));
            // A record with no symbol, or with an absolute one, refers to a fixed value that stays
            // put when the kernel moves.
            bool target_moves = elf::rela_sym(r) != 0 && sym.st_shndx != elf::SHN_ABS;
            uint64_t at = r.r_offset - KERNEL_LINK_VIRT;
            switch (elf::rela_type(r)) {
            case elf::R_X86_64_64:
                if (target_moves)
                    out[at] = {8, +1};
                break;
            case elf::R_X86_64_32:
            case elf::R_X86_64_32S:
                if (target_moves)
                    out[at] = {4, +1};
                break;
            // A PC-relative field holds target minus place. If both move, it is unchanged; if only
            // the place moves up by 0x200000, the field must drop by 0x200000, hence the sign -1.
            case elf::R_X86_64_PC32:
            case elf::R_X86_64_PLT32:
                if (!target_moves)
                    out[at] = {4, -1};
                break;
            default:
                break;
            }
        }
    }
    return out;
}

std::vector<uint8_t> gzip(const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> out;
    payload::gzip_member(data, &out);
    return out;
}

} // namespace unpack_test
