/*
 * Runs a guest image in Unicorn and supplies the processor features and devices that Unicorn lacks
 * or would answer itself. load_image finds the interesting instructions by disassembly,
 * code_runs_at hooks them at an address the code executes from, and run starts the emulator.
 * on_site then answers a hooked instruction before it executes, through the owner's callbacks or
 * by raising #VC in the guest, while on_invalid handles the ones Unicorn cannot decode. Hooks end
 * a run by setting `stop`, which run returns. CR3 writes also trigger sync_encryption, which keeps
 * RAM in the view the guest's C-bits call for.
 */
#include "guest-sim/guest_machine.h"

#include "fakes/emu_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace {

// In the order of the fields of guest_regs: regs and set_regs pair the two by index, so a change
// to one order needs the same change in the other.
const int REG_IDS[16] = {UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX,
                         UC_X86_REG_RSI, UC_X86_REG_RDI, UC_X86_REG_RBP, UC_X86_REG_RSP,
                         UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
                         UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};

constexpr uint64_t X86_EFLAGS_CF = 1;
constexpr uint64_t X86_EFLAGS_DF = 1ull << 10;
constexpr uint64_t PTE_PRESENT = 1, PTE_LARGE = 0x80;
constexpr uint64_t PTE_ADDR = 0x000ffffffffff000ull;

// #VC exit codes (the processor's intercept numbers).
constexpr uint64_t EXIT_RDTSC = 0x6e, EXIT_CPUID = 0x72, EXIT_IOIO = 0x7b, EXIT_MSR = 0x7c, EXIT_RDTSCP = 0x87;
constexpr unsigned VECTOR_PF = 14, VECTOR_VC = 29;

// guest_regs fields by a register's number in the instruction encoding.
const int FIELD_OF_REGISTER[16] = {0, 2, 3, 1, 7, 6, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15};

void hook_site(uc_engine *, uint64_t address, uint32_t, void *user) { ((guest_machine *)user)->on_site(address); }
bool hook_invalid(uc_engine *, void *user) { return ((guest_machine *)user)->on_invalid(); }
void hook_interrupt(uc_engine *, uint32_t vector, void *user) { ((guest_machine *)user)->on_interrupt(vector); }
// CPUID and port I/O that reach Unicorn itself: an instruction at no site
// found in the disassembly (a reading objdump gave otherwise). Unicorn would
// answer with its own processor and no devices; the run fails instead.
int hook_native_cpuid(uc_engine *, void *user)
{
    ((guest_machine *)user)->escaped("CPUID");
    return 1;
}
uint32_t hook_native_in(uc_engine *, uint32_t, int, void *user)
{
    ((guest_machine *)user)->escaped("IN");
    return 0;
}
void hook_native_out(uc_engine *, uint32_t, int, uint32_t, void *user) { ((guest_machine *)user)->escaped("OUT"); }
void hook_block(uc_engine *, uint64_t a, uint32_t size, void *user)
{
    // Read once, at the first block, and then counted down. The variable holds how many blocks to
    // print, and all machines in the process share the count.
    static long trace = getenv("GUEST_SIM_BLOCKS") ? atol(getenv("GUEST_SIM_BLOCKS")) : 0;
    if (trace > 0 && trace--)
        fprintf(stderr, "block %#lx\n", (unsigned long)a);
    ((guest_machine *)user)->on_block(size);
}

// The instruction sites of the image, by offset, from its disassembly.
// The image holds 64-bit and 32-bit code: both readings are taken, the
// 64-bit one first. A site that one reading finds in code of the other
// kind is never reached as an instruction start, and at a start both
// readings of these instructions agree.
void find_sites(const std::string &pm_elf, const char *machine, std::map<uint64_t, guest_machine::site> &out)
{
    // A separate process is started for each reading, so objdump must be on the PATH.
    std::string cmd = std::string("objdump -d --no-show-raw-insn ") + machine + " " + pm_elf;
    std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) {
        fprintf(stderr, "cannot run objdump\n");
        exit(2);
    }
    static const struct {
        const char *mnemonic;
        guest_machine::site kind;
    } table[] = {
        {"cpuid", guest_machine::site::cpuid}, {"rdmsr", guest_machine::site::rdmsr},
        {"wrmsr", guest_machine::site::wrmsr}, {"rdtsc", guest_machine::site::rdtsc},
        {"rdtscp", guest_machine::site::rdtscp}, {"in", guest_machine::site::in},
        {"out", guest_machine::site::out}, {"insb", guest_machine::site::ins},
        {"insw", guest_machine::site::ins}, {"insl", guest_machine::site::ins},
        {"outsb", guest_machine::site::outs}, {"outsw", guest_machine::site::outs},
        {"outsl", guest_machine::site::outs}, {"hlt", guest_machine::site::hlt},
    };
    char line[512];
    while (fgets(line, sizeof(line), p.get())) {
        char *colon = strchr(line, ':');
        // Instruction lines are indented and have a colon after the address; symbol headings start
        // in the first column and are skipped here.
        if (!colon || line[0] != ' ')
            continue;
        uint64_t offset = strtoull(line, nullptr, 16);
        char *m = colon + 1;
        while (*m == ' ' || *m == '\t')
            m++;
        // Steps over a repeat prefix, so that "rep outsb" is looked up as "outsb". on_site finds
        // the prefix again from the instruction bytes.
        if (!strncmp(m, "rep ", 4) || !strncmp(m, "repz ", 5))
            m = strchr(m, ' ') + 1;
        // The whole mnemonic is compared, so "in" matches neither "insb" nor "int".
        size_t len = strcspn(m, " \t\n");
        // In AT&T syntax the destination comes last, so a control register after a comma is a
        // write. A read such as "mov %cr3,%rax" does not match.
        if (len == 3 && !strncmp(m, "mov", 3) && strstr(m, ",%cr3"))
            out.emplace(offset, guest_machine::site::cr3_write);
        if (len == 3 && !strncmp(m, "mov", 3) && strstr(m, ",%cr0"))
            out.emplace(offset, guest_machine::site::cr0_write);
        for (const auto &t : table) {
            // emplace keeps an existing entry, so where the two readings disagree about an offset
            // the first one taken wins.
            if (strlen(t.mnemonic) == len && !strncmp(m, t.mnemonic, len))
                out.emplace(offset, t.kind);
        }
    }
}

} // namespace

// Sets up RAM and the hooks that cover all addresses; the hooks on single instructions come later
// through site_at. `size` has to be a multiple of 4096, as Unicorn maps whole pages.
guest_machine::guest_machine(uint64_t size) : ram_size(size)
{
    emu_check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc), "open");
    ram = (uint8_t *)aligned_alloc(4096, ram_size);
    memset(ram, 0, ram_size);
    emu_check(uc_mem_map_ptr(uc, 0, ram_size, UC_PROT_ALL, ram), "map RAM");
    // The same host buffer a second time: a physical address with the C-bit set reaches the same
    // bytes as the one without it.
    emu_check(uc_mem_map_ptr(uc, CBIT, ram_size, UC_PROT_ALL, ram), "map RAM at the C-bit");
    uc_hook h;
    // A range whose start lies above its end (1, 0) tells Unicorn to call the hook for all
    // addresses.
    emu_check(uc_hook_add(uc, &h, UC_HOOK_INSN_INVALID, (void *)hook_invalid, this, 1, 0), "invalid hook");
    emu_check(uc_hook_add(uc, &h, UC_HOOK_INTR, (void *)hook_interrupt, this, 1, 0), "interrupt hook");
    emu_check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, (void *)hook_block, this, 1, 0), "block hook");
    emu_check(uc_hook_add(uc, &h, UC_HOOK_INSN, (void *)hook_native_cpuid, this, 1, 0, UC_X86_INS_CPUID),
              "cpuid hook");
    emu_check(uc_hook_add(uc, &h, UC_HOOK_INSN, (void *)hook_native_in, this, 1, 0, UC_X86_INS_IN), "in hook");
    emu_check(uc_hook_add(uc, &h, UC_HOOK_INSN, (void *)hook_native_out, this, 1, 0, UC_X86_INS_OUT), "out hook");
    if (getenv("GUEST_SIM_TRACE"))
        uc_hook_add(
            uc, &h, UC_HOOK_MEM_UNMAPPED,
            (void *)+[](uc_engine *, uc_mem_type t, uint64_t a, int size, int64_t, void *) {
                fprintf(stderr, "unmapped access type %d at %#lx size %d\n", (int)t, (unsigned long)a, size);
                // Returning false leaves the access failed, so tracing does not change how the
                // guest runs.
                return false;
            },
            this, 1, 0);
    emu_check(uc_context_alloc(uc, &fresh_context), "context");
    // Taken before any exception has happened: forget_exception compares later states with this
    // one.
    emu_check(uc_context_save(uc, fresh_context), "context save");
}

guest_machine::~guest_machine()
{
    uc_context_free(fresh_context);
    // Closed before RAM is freed, since the emulator still has the buffer mapped.
    uc_close(uc);
    free(ram);
}

uint64_t guest_machine::sym(const std::string &name) const
{
    auto it = symbols.find(name);
    if (it == symbols.end()) {
        fprintf(stderr, "no symbol %s in the image\n", name.c_str());
        exit(2);
    }
    return it->second;
}

// Records the sites as offsets into the image but places no hooks yet. Clearing image_sites lets
// another image be loaded, though hooks placed by earlier code_runs_at calls remain.
void guest_machine::load_image(const std::string &pm_elf, uint64_t address)
{
    load_address = address;
    symbols = emu_load_image(uc, pm_elf, address);
    image_sites.clear();
    find_sites(pm_elf, "", image_sites);
    find_sites(pm_elf, "-m i386", image_sites);
}

// Needed for each base the image executes from, for example before and after it moves itself. A
// site at offset 0x120 with base 0x1000000 is hooked at 0x1000120.
void guest_machine::code_runs_at(uint64_t base)
{
    for (const auto &s : image_sites)
        site_at(base + s.first, s.second);
}

void guest_machine::site_at(uint64_t address, site kind)
{
    sites[address] = kind;
    uc_hook h;
    // Start and end are the same address, so the callback runs for this one instruction and the
    // rest of the code keeps its speed.
    emu_check(uc_hook_add(uc, &h, UC_HOOK_CODE, (void *)hook_site, this, address, address), "site hook");
}

// Writes a flat GDT and a stub that takes the processor from long mode to 32-bit protected mode
// with paging off. Returns the address just past the stub, where execution continues and the
// caller places its next code. The stub must be identity-mapped, because it goes on running after
// it turns paging off.
uint64_t guest_machine::write_protected_mode_switch(uint64_t gdt_at, uint64_t code_at)
{
    // The null descriptor, then 32-bit code as selector 0x08 and data as selector 0x10, both flat;
    // the stub below uses these two numbers.
    uint64_t gdt[3] = {0, 0x00cf9a000000ffffull, 0x00cf92000000ffffull};
    memcpy(phys(gdt_at, sizeof(gdt)), gdt, sizeof(gdt));
    uc_x86_mmr gdtr{0, gdt_at, sizeof(gdt) - 1, 0};
    uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr);
    // The lea yields the address 3 bytes past itself, over the push and the far return, so lretq
    // lands on the CR0 read in 32-bit code. Paging is cleared before EFER.LME because the
    // processor faults on a change of LME while paging is on.
    static const uint8_t code[] = {
        0x6a, 0x08,                         // push $0x08
        0x48, 0x8d, 0x05, 0x03, 0, 0, 0,    // lea 3(%rip), %rax
        0x50, 0x48, 0xcb,                   // push %rax; lretq
        0x0f, 0x20, 0xc0,                   // mov %cr0, %eax
        0x25, 0xff, 0xff, 0xff, 0x7f,       // and $0x7fffffff, %eax
        0x0f, 0x22, 0xc0,                   // mov %eax, %cr0
        0xb9, 0x80, 0x00, 0x00, 0xc0,       // mov $0xc0000080, %ecx
        0x0f, 0x32,                         // rdmsr
        0x25, 0xff, 0xfe, 0xff, 0xff,       // and $~0x100, %eax
        0x0f, 0x30,                         // wrmsr
        0xb8, 0x10, 0, 0, 0,                // mov $0x10, %eax
        0x8e, 0xd8, 0x8e, 0xc0, 0x8e, 0xd0, // ds, es, ss
        0x8e, 0xe0, 0x8e, 0xe8,             // fs, gs
    };
    memcpy(phys(code_at, sizeof(code)), code, sizeof(code));
    return code_at + sizeof(code);
}

// Builds tables that map the first 4 GiB onto themselves in 2 MiB pages. They take six consecutive
// pages from `at`: the PML4, the PDPT and four page directories. `c` is ORed into each entry that
// is filled in: the C-bit for an encrypted map, 0 for a plain one.
void guest_machine::write_identity_map(uint64_t at, uint64_t c)
{
    uint64_t *pml4 = (uint64_t *)phys(at, 4096);
    uint64_t *pdpt = (uint64_t *)phys(at + 4096, 4096);
    // Clears the PML4 and the PDPT together, as they are adjacent. The directories need no
    // clearing because all 512 entries are written.
    memset(pml4, 0, 2 * 4096);
    pml4[0] = (at + 4096) | 3 | c;
    for (uint64_t i = 0; i < 4; i++) {
        uint64_t pd_at = at + (2 + i) * 4096;
        pdpt[i] = pd_at | 3 | c;
        uint64_t *pd = (uint64_t *)phys(pd_at, 4096);
        for (uint64_t k = 0; k < 512; k++)
            pd[k] = ((i * 512 + k) << 21) | 0x83 | c;
    }
}

void guest_machine::stop_at(uint64_t address)
{
    // One stop address counts at a time. The hook of an earlier one stays in place, but on_site
    // ignores it unless it is also a site.
    stop_site = address;
    uc_hook h;
    emu_check(uc_hook_add(uc, &h, UC_HOOK_CODE, (void *)hook_site, this, address, address), "jump hook");
}

uint64_t guest_machine::reg(int id) const
{
    // Zeroed first because Unicorn writes fewer than 8 bytes for narrow registers such as the
    // segment selectors.
    uint64_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
}

void guest_machine::set_reg(int id, uint64_t v) { uc_reg_write(uc, id, &v); }

void guest_machine::set_pc(uint64_t v) { set_reg(UC_X86_REG_RIP, v); }

guest_regs guest_machine::regs() const
{
    guest_regs r;
    // Treats the structure as an array of 16 values starting at rax, so its register fields must
    // stay contiguous.
    uint64_t *f = &r.rax;
    for (int i = 0; i < 16; i++)
        f[i] = reg(REG_IDS[i]);
    return r;
}

void guest_machine::set_regs(const guest_regs &r)
{
    const uint64_t *f = &r.rax;
    for (int i = 0; i < 16; i++)
        set_reg(REG_IDS[i], f[i]);
}

// Turns a guest physical address, with or without the C-bit, into a host pointer, or nullptr if
// the range does not fit in RAM. The length is compared with what is left after pa, so a huge len
// cannot wrap the sum.
uint8_t *guest_machine::phys(uint64_t pa, uint64_t len)
{
    pa &= ~CBIT;
    if (pa >= ram_size || len > ram_size - pa)
        return nullptr;
    return ram + pa;
}

// Follows the live page tables for one address without changing anything. If the walk ends early,
// `present` keeps its initial value and `entry` holds the last entry read, which shows where it
// stopped.
guest_mapping guest_machine::walk(uint64_t va) const
{
    guest_mapping m;
    uint64_t table = reg(UC_X86_REG_CR3) & PTE_ADDR & ~CBIT;
    bool la57 = reg(UC_X86_REG_CR4) & (1ull << 12);
    for (int level = la57 ? 5 : 4; level >= 1; level--) {
        // Nine bits per level above the 12-bit page offset: the shift is 39 at level 4, 21 at
        // level 2 and 12 at level 1.
        unsigned index = (va >> (12 + 9 * (level - 1))) & 511;
        if (table + index * 8 + 8 > ram_size)
            return m;
        uint64_t e;
        memcpy(&e, ram + table + index * 8, 8);
        m.entry = e;
        if (!(e & PTE_PRESENT))
            return m;
        uint64_t addr = e & PTE_ADDR & ~CBIT;
        if (level == 1 || ((level == 2 || level == 3) && (e & PTE_LARGE))) {
            uint64_t span = 1ull << (12 + 9 * (level - 1));
            m.present = true;
            m.level = level;
            m.encrypted = e & CBIT;
            // The offset within the page grows with the level. A level 2 page at 0x40000000 has a
            // span of 0x200000, so an address ending in 0x12345 maps to 0x40012345.
            m.physical = (addr & ~(span - 1)) + (va & (span - 1));
            return m;
        }
        table = addr;
    }
    return m;
}

void guest_machine::fail(const std::string &why)
{
    // The first reason is kept: more hooks may fire before the emulator really stops, and their
    // complaints would hide the cause.
    if (stop == guest_stop::none) {
        failure = why;
        stop = guest_stop::fault;
    }
    uc_emu_stop(uc);
}

void guest_machine::escaped(const char *instruction)
{
    char b[96];
    snprintf(b, sizeof(b), "%s at %#lx, at no instruction site of the image", instruction,
             (unsigned long)reg(UC_X86_REG_RIP));
    fail(b);
}

void guest_machine::on_block(uint32_t)
{
    blocks++;
    // on_site sees a CR3 write before it executes, so the new tables are examined here, at the
    // start of the next block, when CR3 holds its new value.
    if (cr3_written) {
        cr3_written = false;
        sync_encryption();
    }
}

// The bytes of a page as seen through the other view (a mapping with the
// C-bit and one without): an involution, so a page that goes back to its
// first view without being written shows what it held.
static void flip_view(uint8_t *page, uint64_t pfn)
{
    // The key depends on the page number, so equal contents look different in two pages. The + 1
    // keeps the key of page 0 from being zero.
    uint64_t k = 0x9e3779b97f4a7c15ull * (pfn + 1);
    for (int i = 0; i < 512; i++) {
        uint64_t v;
        memcpy(&v, page + 8 * i, 8);
        v ^= k ^ ((uint64_t)i * 0xbf58476d1ce4e5b9ull);
        memcpy(page + 8 * i, &v, 8);
    }
}

// Guest RAM holds each page as the live mapping shows it: through a mapping
// with the C-bit the guest's own bytes, through one without them the
// memory's ciphertext (what the hypervisor sees). When a walk of the live
// tables finds a page's mapping changed between the two, the page is turned
// into the other view. Code and read-only data of the image and the page
// tables themselves are left alone: instruction fetches and table walks are
// always decrypted by the processor.
void guest_machine::sync_encryption()
{
    if (!track_encryption)
        return;
    // Starts with all pages in the encrypted view (0). The first pass therefore flips the pages
    // that the guest maps without the C-bit.
    if (decrypted_view.empty())
        decrypted_view.assign(ram_size / 4096, 0);
    std::vector<uint8_t> mapped(ram_size / 4096, 2); // 2: not present
    std::set<uint64_t> &tables = table_pages;         // every table page seen so far
    uint64_t top = reg(UC_X86_REG_CR3) & PTE_ADDR & ~CBIT;
    tables.insert(top >> 12);
    // Walks four-level tables in steps of 2 MiB, one page directory entry at a time. The result
    // for a virtual address is stored under the same physical page number, so this relies on the
    // guest mapping its RAM onto itself.
    for (uint64_t region = 0; region < ram_size; region += 0x200000) {
        uint64_t table = top, e = 0;
        int level = 4;
        for (; level >= 2; level--) {
            unsigned index = (region >> (12 + 9 * (level - 1))) & 511;
            memcpy(&e, ram + table + index * 8, 8);
            if (!(e & PTE_PRESENT) || (level == 2 && (e & PTE_LARGE)))
                break;
            table = e & PTE_ADDR & ~CBIT;
            if (table >= ram_size)
                break;
            tables.insert(table >> 12);
        }
        if (!(e & PTE_PRESENT) || table >= ram_size)
            continue;
        for (uint64_t page = 0; page < 512; page++) {
            // After a 2 MiB leaf the loop above stops at level 2, and its entry stands for all 512
            // pages. Otherwise level has dropped to 1 and each page has its own entry in `table`.
            uint64_t pe = e;
            if (level < 2)
                memcpy(&pe, ram + table + page * 8, 8);
            if (pe & PTE_PRESENT)
                mapped[(region >> 12) + page] = (pe & CBIT) ? 0 : 1;
        }
    }
    for (uint64_t pfn = 0; pfn < mapped.size(); pfn++) {
        // A page that is not mapped keeps its last view. If it comes back later with the other
        // C-bit setting, it is flipped then.
        if (mapped[pfn] == 2 || mapped[pfn] == decrypted_view[pfn])
            continue;
        // Recorded even for the exempt pages below, so they are not looked at again until their
        // mapping changes; view_changes counts real flips only.
        decrypted_view[pfn] = mapped[pfn];
        bool fetched = tables.count(pfn);
        for (const auto &r : fetch_ranges)
            fetched |= pfn * 4096 >= r.first && pfn * 4096 < r.second;
        if (!fetched) {
            flip_view(ram + pfn * 4096, pfn);
            view_changes++;
        }
    }
}

// Delivers an exception through the guest's IDT as the processor does. In
// long mode: a 16-byte gate, the stack aligned to 16, then SS, RSP, RFLAGS,
// CS, RIP and the error code where the vector has one, 8 bytes each. In
// 32-bit protected mode: an 8-byte gate, and EFLAGS, CS, EIP and the error
// code, 4 bytes each, on the current stack (no privilege change here).
void guest_machine::raise(unsigned vector, bool has_error, uint64_t error)
{
    uc_x86_msr efer{0xc0000080, 0};
    uc_reg_read(uc, UC_X86_REG_MSR, &efer);
    // EFER.LMA tells whether long mode is active, and with it the size of a gate and of a stack
    // slot.
    const bool long_mode = efer.value & 0x400;
    const unsigned gate_size = long_mode ? 16 : 8, slot = long_mode ? 8 : 4;
    uc_x86_mmr idtr{};
    uc_reg_read(uc, UC_X86_REG_IDTR, &idtr);
    uint8_t gate[16] = {};
    // The limit is the offset of the table's last valid byte. Vector 14 in long mode needs bytes
    // up to 14 * 16 + 15 = 239.
    if ((uint64_t)vector * gate_size + gate_size - 1 > idtr.limit ||
        uc_mem_read(uc, idtr.base + vector * gate_size, gate, gate_size) != UC_ERR_OK) {
        fail("exception " + std::to_string(vector) + " beyond the IDT (a triple fault)");
        return;
    }
    // The handler address is scattered over the gate: bits 0-15 in bytes 0-1, bits 16-31 in bytes
    // 6-7 and, in long mode, bits 32-63 in bytes 8-11.
    uint64_t handler = gate[0] | (uint64_t)gate[1] << 8 | (uint64_t)gate[6] << 16 | (uint64_t)gate[7] << 24;
    for (unsigned i = 8; long_mode && i < 12; i++)
        handler |= (uint64_t)gate[i] << (8 * (i - 4));
    if (!(gate[5] & 0x80) || !handler) {
        char b[96];
        snprintf(b, sizeof(b), "exception %u at %#lx with no handler in the IDT", vector,
                 (unsigned long)reg(UC_X86_REG_RIP));
        fail(b);
        return;
    }
    uint64_t sp = reg(UC_X86_REG_RSP);
    // Listed from the lowest address up, the reverse of the order in which a processor pushes
    // them.
    std::vector<uint64_t> frame;
    if (has_error)
        frame.push_back(error);
    frame.push_back(reg(UC_X86_REG_RIP));
    frame.push_back(reg(UC_X86_REG_CS));
    frame.push_back(reg(UC_X86_REG_EFLAGS));
    if (long_mode) {
        // The stack pointer is saved before it is aligned, so the handler's return restores the
        // exact old value.
        frame.push_back(sp);
        frame.push_back(reg(UC_X86_REG_SS));
        sp &= ~0xfull;
    } else {
        sp &= 0xffffffffu;
    }
    // With an error code in long mode there are six slots: RSP 0x7ff8 is aligned to 0x7ff0 and
    // becomes 0x7fc0.
    sp -= slot * frame.size();
    for (size_t i = 0; i < frame.size(); i++) {
        if (uc_mem_write(uc, sp + slot * i, &frame[i], slot) != UC_ERR_OK) {
            fail("exception frame beyond guest RAM");
            return;
        }
    }
    // Registers change only after the whole frame is written. The gate's selector is not loaded,
    // so the handler runs with the current CS and SS.
    set_reg(UC_X86_REG_RSP, sp);
    // Type 0xe is an interrupt gate, which clears IF; a trap gate leaves interrupts as they were.
    if ((gate[5] & 0xf) == 0xe)
        set_reg(UC_X86_REG_EFLAGS, reg(UC_X86_REG_EFLAGS) & ~0x200ull);
    set_pc(handler);
}

// Unicorn hands an exception to the hook without delivering it, and keeps
// it as the exception in progress: the next one would become a double
// fault. The processor state's record of it is found once (the word that
// was -1 before any exception and now holds the vector) and reset to -1,
// as the processor's own delivery would.
void guest_machine::forget_exception(uint32_t vector)
{
    uc_context *now = nullptr;
    emu_check(uc_context_alloc(uc, &now), "context");
    emu_check(uc_context_save(uc, now), "context save");
    size_t size = uc_context_size(uc);
    const uint8_t *before = (const uint8_t *)fresh_context, *after = (const uint8_t *)now;
    // The search runs until the word is found once; exception_word then stays valid for later
    // exceptions. It advances by single bytes, so the word's alignment does not matter.
    for (size_t i = 0; exception_word < 0 && i + 4 <= size; i++) {
        int32_t a, b;
        memcpy(&a, before + i, 4);
        memcpy(&b, after + i, 4);
        if (a == -1 && b == (int32_t)vector)
            exception_word = (long)i;
    }
    // The context was saved just above, so restoring it changes nothing but this word. If no word
    // was found, the state is left alone.
    if (exception_word >= 0) {
        int32_t none = -1;
        memcpy((uint8_t *)now + exception_word, &none, 4);
        emu_check(uc_context_restore(uc, now), "context restore");
    }
    uc_context_free(now);
}

// One NMI arrives at the first interceptable instruction after its gate is
// in the table named by nmi_table.
bool guest_machine::deliver_nmi()
{
    if (!nmi_pending || !nmi_table)
        return false;
    uc_x86_mmr idtr{};
    uc_reg_read(uc, UC_X86_REG_IDTR, &idtr);
    uint8_t gate[16] = {};
    if (idtr.base != nmi_table || uc_mem_read(uc, idtr.base + 2 * 16, gate, 16) != UC_ERR_OK || !(gate[5] & 0x80))
        return false;
    // Cleared before raise, so the NMI is not tried again even if its delivery fails.
    nmi_pending = false;
    raise(2, false, 0);
    return true;
}

// Delivers page faults to the guest, since its handler may map the missing page. Any other vector
// ends the run as a failure.
void guest_machine::on_interrupt(uint32_t vector)
{
    if (getenv("GUEST_SIM_TRACE"))
        fprintf(stderr, "exception %u rip %#lx cr2 %#lx\n", vector, (unsigned long)reg(UC_X86_REG_RIP),
                (unsigned long)reg(UC_X86_REG_CR2));
    // Must come before raise, so that a fault inside the handler is not taken for a double fault.
    forget_exception(vector);
    if (vector == VECTOR_PF) {
        page_faults++;
        uint64_t cr2 = reg(UC_X86_REG_CR2);
        if (getenv("GUEST_SIM_TRACE"))
            fprintf(stderr, "#PF cr2 %#lx rip %#lx rsp %#lx\n", (unsigned long)cr2,
                    (unsigned long)reg(UC_X86_REG_RIP), (unsigned long)reg(UC_X86_REG_RSP));
        guest_mapping m = walk(cr2);
        // Bit 0 says that the page was present, so the access broke a protection rule. Bit 4 marks
        // an instruction fetch, recognised by the faulting address being RIP itself.
        uint64_t error = m.present ? 1 : 0;
        if (cr2 == reg(UC_X86_REG_RIP))
            error |= 0x10;
        raise(VECTOR_PF, true, error);
        return;
    }
    char b[96];
    snprintf(b, sizeof(b), "exception %u at %#lx", vector, (unsigned long)reg(UC_X86_REG_RIP));
    fail(b);
}

// Runs before the instruction at `address`. Most cases emulate it and move RIP past it. CR3 and
// CR0 writes return without touching RIP, so Unicorn executes them.
void guest_machine::on_site(uint64_t address)
{
    if (stop != guest_stop::none)
        return;
    if (address == stop_site) {
        // The instruction at the stop address has not run yet, so this is the value that the code
        // before it left in RAX.
        rax_at_stop = reg(UC_X86_REG_RAX);
        stop = guest_stop::reached;
        uc_emu_stop(uc);
        return;
    }
    auto it = sites.find(address);
    if (it == sites.end() || (it->second != site::cr0_write && deliver_nmi()))
        return; // a CR0 write is only watched, never a point where an NMI arrives
    uint8_t b[16] = {};
    uc_mem_read(uc, address, b, sizeof(b));
    int len = 0;
    bool opsize = false, rep = false;
    int rex_b = 0;
    // Collects the operand-size, repeat and REX prefixes; `len` then indexes the opcode and is
    // part of the instruction length used by `next`.
    while (b[len] == 0x66 || b[len] == 0xf3 || b[len] == 0xf2 || (b[len] & 0xf0) == 0x40) {
        opsize |= b[len] == 0x66;
        rep |= b[len] == 0xf3 || b[len] == 0xf2;
        if ((b[len] & 0xf0) == 0x40)
            rex_b = b[len] & 1;
        len++;
    }
    uint8_t op = b[len];
    guest_regs r = regs();
    auto next = [&](int extra) { set_pc(address + len + extra); };
    switch (it->second) {
    case site::cr3_write:
        cr3_written = true; // the instruction runs; its block ends there
        return;
    case site::cr0_write:
        // The register number is the low three bits of the ModRM byte plus REX.B as bit 3: 41 0f
        // 22 c0 names number 8, R8. The callback gets the value about to be written.
        if (on_cr0_write && op == 0x0f && b[len + 1] == 0x22)
            on_cr0_write((&r.rax)[FIELD_OF_REGISTER[(b[len + 2] & 7) | rex_b << 3]]);
        return; // the instruction runs
    case site::hlt:
        if (on_hlt && on_hlt()) {
            set_pc(address + 1); // woken up
            return;
        }
        stop = guest_stop::halt;
        uc_emu_stop(uc);
        return;
    case site::cpuid: {
        // Under SEV-ES the guest's own #VC handler has to do the work. RIP in the frame still
        // points at the instruction, so the handler must step over it.
        if (sev_es) {
            vc_by_exit[EXIT_CPUID]++;
            raise(VECTOR_VC, true, EXIT_CPUID);
            return;
        }
        // Without a callback, all four registers read as zero.
        uint32_t out[4] = {};
        if (cpuid)
            cpuid((uint32_t)r.rax, (uint32_t)r.rcx, out);
        r.rax = out[0], r.rbx = out[1], r.rcx = out[2], r.rdx = out[3];
        set_regs(r);
        next(2);
        return;
    }
    case site::rdtsc:
    case site::rdtscp:
        if (sev_es) {
            uint64_t code = it->second == site::rdtsc ? EXIT_RDTSC : EXIT_RDTSCP;
            vc_by_exit[code]++;
            raise(VECTOR_VC, true, code);
            return;
        }
        // The clock moves by a fixed step per read, so guest delay loops end and runs can be
        // repeated exactly.
        tsc += 1000;
        r.rax = tsc & 0xffffffffu, r.rdx = tsc >> 32;
        if (it->second == site::rdtscp)
            r.rcx = 0;
        set_regs(r);
        next(it->second == site::rdtsc ? 2 : 3);
        return;
    case site::rdmsr:
    case site::wrmsr: {
        uint32_t msr = (uint32_t)r.rcx;
        uint64_t v = (r.rdx << 32) | (uint32_t)r.rax;
        // The callbacks are asked first, also under SEV-ES. They must return false for an MSR
        // whose access is meant to reach the guest's #VC handler; without SEV-ES a refusal ends
        // the run.
        bool served = it->second == site::rdmsr ? (rdmsr && rdmsr(msr, &v)) : (wrmsr && wrmsr(msr, v));
        if (!served && sev_es) {
            vc_by_exit[EXIT_MSR]++;
            raise(VECTOR_VC, true, EXIT_MSR);
            return;
        }
        if (!served) {
            char m[64];
            snprintf(m, sizeof(m), "access to MSR %#x that the machine does not have", msr);
            fail(m);
            return;
        }
        if (it->second == site::rdmsr)
            r.rax = (uint32_t)v, r.rdx = v >> 32, set_regs(r);
        next(2);
        return;
    }
    case site::in:
    case site::out:
    case site::ins:
    case site::outs: {
        if (sev_es) {
            vc_by_exit[EXIT_IOIO]++;
            raise(VECTOR_VC, true, EXIT_IOIO);
            return;
        }
        if (io_forbidden) {
            char m[80];
            snprintf(m, sizeof(m), "port I/O instruction at %#lx in a TDX guest", (unsigned long)address);
            fail(m);
            return;
        }
        // Opcodes 0xe4 to 0xe7 carry the port in the byte after the opcode and are two bytes long;
        // the other forms take it from DX and are one byte long.
        bool immediate = op == 0xe4 || op == 0xe5 || op == 0xe6 || op == 0xe7;
        uint16_t port = immediate ? b[len + 1] : (uint16_t)r.rdx;
        // An even opcode moves one byte. An odd one moves four, or two with the 0x66 prefix.
        int size = (op & 1) ? (opsize ? 2 : 4) : 1;
        uint64_t mask = size == 4 ? 0xffffffffull : (1ull << (8 * size)) - 1;
        if (it->second == site::in) {
            uint32_t v = port_in ? port_in(port, size) : 0xffffffffu;
            r.rax = (r.rax & ~mask) | (v & mask);
            // A 32-bit result clears the upper half of RAX, while byte and word reads keep the
            // bits they do not cover.
            if (size == 4)
                r.rax = v;
        } else if (it->second == site::out) {
            if (port_out)
                port_out(port, (uint32_t)(r.rax & mask), size);
        } else {
            uint64_t count = rep ? r.rcx : 1;
            int64_t step = (reg(UC_X86_REG_EFLAGS) & X86_EFLAGS_DF) ? -size : size;
            // A reference into `r`, so the advanced pointer is written back by set_regs below. A
            // repeat count of 0 moves nothing.
            uint64_t &p = it->second == site::ins ? r.rdi : r.rsi;
            for (uint64_t i = 0; i < count; i++, p += step) {
                uint32_t v = 0;
                if (it->second == site::ins) {
                    v = port_in ? port_in(port, size) : 0xffffffffu;
                    uc_mem_write(uc, p, &v, size);
                } else {
                    uc_mem_read(uc, p, &v, size);
                    if (port_out)
                        port_out(port, v, size);
                }
            }
            if (rep)
                r.rcx = 0;
        }
        set_regs(r);
        next(immediate ? 2 : 1);
        return;
    }
    }
}

// The instructions Unicorn does not know, recognised by their bytes.
bool guest_machine::on_invalid()
{
    uint64_t rip = reg(UC_X86_REG_RIP);
    uint8_t b[8] = {};
    uc_mem_read(uc, rip, b, sizeof(b));
    guest_regs r = regs();
    uint64_t flags = reg(UC_X86_REG_EFLAGS);
    auto is = [&](uint8_t p, uint8_t m) { return b[0] == p && b[1] == 0x0f && b[2] == 0x01 && b[3] == m; };
    if (is(0xf3, 0xd9)) { // VMGEXIT
        // RIP is moved on before the callback, and `r` is not written back afterwards, so register
        // changes made by vmgexit stay in effect.
        set_pc(rip + 4);
        if (vmgexit)
            vmgexit();
        return true;
    }
    if (is(0xf2, 0xff) || is(0xf3, 0xfe)) { // PVALIDATE, RMPADJUST
        bool carry = false;
        if (b[0] == 0xf2 && pvalidate)
            pvalidate(r, &carry);
        else if (b[0] == 0xf3 && rmpadjust)
            rmpadjust(r);
        else
            r.rax = 1;
        set_regs(r);
        set_reg(UC_X86_REG_EFLAGS, carry ? flags | X86_EFLAGS_CF : flags & ~X86_EFLAGS_CF);
        set_pc(rip + 4);
        return true;
    }
    // TDCALL is in no site table, so a pending NMI gets its chance here instead of in on_site. RIP
    // is not advanced, and the TDCALL is met again afterwards.
    if (is(0x66, 0xcc) && deliver_nmi())
        return true;
    if (is(0x66, 0xcc)) { // TDCALL
        if (!tdcall) {
            fail("TDCALL outside a TDX guest");
            return true;
        }
        tdcall(r);
        set_regs(r);
        set_pc(rip + 4);
        return true;
    }
    if (b[0] == 0x0f && b[1] == 0x01 && b[2] == 0xd0) { // XGETBV
        // Reports x87, SSE and AVX state as enabled, whatever ECX asks for.
        r.rax = 0x7, r.rdx = 0;
        set_regs(r);
        set_pc(rip + 3);
        return true;
    }
    int len = 0;
    bool opsize = false, wide = false;
    int rex_b = 0;
    while (b[len] == 0x66 || (b[len] & 0xf0) == 0x40) {
        opsize |= b[len] == 0x66;
        if ((b[len] & 0xf0) == 0x40)
            wide = b[len] & 8, rex_b = b[len] & 1;
        len++;
    }
    // RDRAND is 0f c7 with 6 in the reg field and a register operand (mod 3); other uses of the
    // opcode fall through to the failure below.
    if (b[len] == 0x0f && b[len + 1] == 0xc7 && ((b[len + 2] >> 3) & 7) == 6 && (b[len + 2] >> 6) == 3) {
        // RDRAND: the machine's source, or a fixed sequence, always successful.
        uint64_t value = 0;
        bool ok = true;
        if (rdrand) {
            ok = rdrand(&value);
        } else {
            // A xorshift step: the same starting state gives the same numbers in each run. The
            // state must not be zero, because zero would repeat forever.
            rdrand_state ^= rdrand_state << 13, rdrand_state ^= rdrand_state >> 7, rdrand_state ^= rdrand_state << 17;
            value = rdrand_state;
        }
        unsigned reg_index = (b[len + 2] & 7) | (rex_b << 3);
        uint64_t v = wide ? value : opsize ? (value & 0xffff) : (uint32_t)value;
        uint64_t &dst = (&r.rax)[FIELD_OF_REGISTER[reg_index]];
        // A 16-bit result keeps the rest of the register, and a 32-bit one clears the upper half.
        // CF below tells the guest whether the number is valid.
        dst = opsize ? ((dst & ~0xffffull) | v) : v;
        set_regs(r);
        set_reg(UC_X86_REG_EFLAGS, ok ? flags | X86_EFLAGS_CF : flags & ~X86_EFLAGS_CF);
        set_pc(rip + len + 3);
        return true;
    }
    char m[96];
    snprintf(m, sizeof(m), "invalid instruction %02x %02x %02x %02x at %#lx", b[0], b[1], b[2], b[3],
             (unsigned long)rip);
    fail(m);
    return false;
}

// Enters the emulator again and again until a hook, the budget or an error gives a reason to stop.
// `blocks` is not reset here, so the budget is measured against all blocks run since the machine
// was made.
guest_stop guest_machine::run(uint64_t rip, uint64_t budget)
{
    stop = guest_stop::none;
    while (stop == guest_stop::none) {
        if (blocks > budget) {
            stop = guest_stop::budget;
            break;
        }
        uc_err err = uc_emu_start(uc, rip, 0, 0, 0);
        // A reason set by a hook goes before Unicorn's own error code, which may just be a result
        // of the stop.
        if (stop != guest_stop::none)
            break;
        uint64_t now = reg(UC_X86_REG_RIP);
        if (err != UC_ERR_OK && err != UC_ERR_INSN_INVALID) {
            char m[96];
            snprintf(m, sizeof(m), "emulator stopped at %#lx: %s", (unsigned long)now, uc_strerror(err));
            failure = m;
            stop = guest_stop::emulator;
            break;
        }
        // Without a stop reason, even an invalid-instruction error just resumes at the current
        // RIP.
        rip = now;
    }
    return stop;
}
