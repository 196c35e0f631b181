/*
 * Turns one row of the personality table into a bootable confidential guest, and judges its state
 * once it has run. The constructor places the image, boot parameters and loader tables in guest
 * RAM, then connects the machine's instruction hooks to the simulated CPU, hypervisor and TDX
 * module. During the run those hooks count exchanges and fail the machine at the first broken
 * memory rule, while the console text gathers in a string. Afterwards check() compares RAM, page
 * tables and page states with what the personality promises, and summary() prints the counters.
 * The fakes are shared by the whole process and reset on construction, so platforms have to be
 * used one after another.
 */
#include "guest-sim/guest_platform.h"

#include "boot/bootparam.h"
#include "confidential/sev/startup/cc_blob.h"
#include "confidential/sev/sev_records.h"
#include "cc/unaccepted_memory.h"
#include "efi/efi_records.h"
#include "fakes/fake_cpu.h"
#include "fakes/fake_hypervisor.h"
#include "fakes/fake_tdx_module.h"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <set>

namespace {

// The status column is the value the guest reads from SEV_STATUS_MSR, and its bits also steer the
// setup and the checks here: 0x3 adds SEV-ES to SEV, 0x7 adds SNP to both. A non-zero vmpl makes
// the simulated hypervisor use the SVSM calling area. An entry32 row starts in the 32-bit entry
// instead of the 64-bit one.
const personality PERSONALITIES[] = {
    // name              status tdx    blob   vmpl unaccepted bad_register entry32
    {"plain",              0x0, false, false, 0, false, false, false},
    {"sev",                0x1, false, false, 0, false, false, false},
    {"sev_es",             0x3, false, false, 0, false, false, false},
    {"snp",                0x7, false, true,  0, false, false, false},
    {"snp_svsm",           0x7, false, true,  1, false, false, false},
    {"snp_unaccepted",     0x7, false, true,  0, true,  false, false},
    {"snp_bad_hypervisor", 0x7, false, true,  0, false, true,  false},
    {"tdx",                0x0, true,  false, 0, false, false, false},
    {"tdx_unaccepted",     0x0, true,  false, 0, true,  false, false},
    {"plain_entry32",      0x0, false, false, 0, false, false, true},
    {"sev_es_entry32",     0x3, false, false, 0, false, false, true},
    {"snp_entry32",        0x7, false, true,  0, false, false, true},
};

constexpr uint32_t EFER_MSR = 0xc0000080;
// It serves twice: as the lowest address the kernel may be placed at, and as the link-time base
// that check_kernel subtracts from the ELF's physical addresses.
constexpr uint64_t KERNEL_LOAD_PHYS = 0x1000000;
constexpr uint64_t PAGE = 0x1000;
constexpr uint8_t UNACCEPTED_FILL = 0xa5; // what unaccepted memory holds until accepted
constexpr uint16_t COM1 = 0x3f8;

// The # flag gives no prefix to zero, so hex(0) is "0" while hex(16) is "0x10". The longest
// result, 18 characters and the terminator, fits the buffer.
std::string hex(uint64_t v)
{
    char b[24];
    snprintf(b, sizeof(b), "%#lx", (unsigned long)v);
    return b;
}

// The processor: an AMD part with SEV leaves, or an Intel TDX guest's.
void fill_cpuid(const personality &p)
{
    fake_cpu &cpu = the_fake_cpu();
    // Leaves are stored without a subleaf, which lets build_snp_records copy the same map into the
    // guest's CPUID table.
    auto set = [&](uint32_t leaf, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        cpu.cpuid_any_subleaf[leaf] = cpuid_regs{a, b, c, d};
    };
    // Software reads the vendor string in the order EBX, EDX, ECX, so its last third stands before
    // its middle one in these argument lists: "Genu", "ntel", "ineI".
    if (p.tdx)
        set(0, 0x21, 0x756e6547, 0x6c65746e, 0x49656e69); // GenuineIntel
    else
        set(0, 0x10, 0x68747541, 0x444d4163, 0x69746e65); // AuthenticAMD
    set(1, 0x00a00f11, 0, 1u << 30, 0x178bfbff);           // RDRAND, long-mode basics
    set(0x80000000, p.sev_status ? 0x8000001f : 0x80000008, 0, 0, 0);
    set(0x80000001, 0, 0, 0, 0x2c100800);
    set(0x80000008, 0x3028, 0, 0, 0);
    // EAX repeats the status bits in the layout of this leaf: status 0x1 gives 0x2, 0x3 gives 0xa
    // and 0x7 gives 0x1a. EBX carries the C-bit position in its low six bits and one lost physical
    // address bit above them, 39 | 0x40 = 0x67. The position must equal the machine's
    // CBIT_POSITION, or the guest would build table entries that do not resolve.
    if (p.sev_status) {
        uint32_t eax = 0x2 | ((p.sev_status & SEV_STATUS_ES_BIT) ? 0x8 : 0) | ((p.sev_status & SEV_STATUS_SNP) ? 0x10 : 0);
        set(0x8000001f, eax, (uint32_t)guest_machine::CBIT_POSITION | 1u << 6, 0, 0);
    }
    if (p.tdx)
        set(0x21, 0, 0x65746e49, 0x20202020, 0x5844546c); // "IntelTDX    "
}

} // namespace

// The match is exact, and an unknown name yields null. The pointer refers to the static table and
// stays valid for the whole process.
const personality *find_personality(const std::string &name)
{
    for (const personality &p : PERSONALITIES) {
        if (name == p.name)
            return &p;
    }
    return nullptr;
}

// The order of the steps matters. Boot parameters are cleared and filled before the SNP and
// unaccepted-memory builders add their fields, symbols exist only after load_image, and the tables
// must be live in CR3 before the closing sync_encryption walks them.
guest_platform::guest_platform(const personality &pers, const char *pm_elf, const std::vector<uint8_t> &image)
    : p(pers), m(RAM_SIZE)
{
    fake_hypervisor_reset();
    fake_tdx_module_reset();
    // This has to precede build_snp_records, which copies the leaves.
    fill_cpuid(p);
    build_boot_params(image);

    // Where the head code will copy the image: output (the load address
    // rounded up to kernel_alignment, never below 16 MiB) + init_size - the
    // image size.
    const setup_header *hdr = (const setup_header *)(image.data() + 0x1f1);
    uint64_t align = hdr->kernel_alignment;
    // Rounding up by mask needs a power of two: with an alignment of 0x200000, 0x1234567 becomes
    // 0x1400000, and an aligned address stays as it is.
    uint64_t output = (LOAD_ADDRESS + align - 1) & ~(align - 1);
    if (output < KERNEL_LOAD_PHYS)
        output = KERNEL_LOAD_PHYS;
    m.load_image(pm_elf, LOAD_ADDRESS);
    // The copy ends where the init_size window ends, provided init_size is at least _end. With
    // output 0x1000000, init_size 0x3000000 and _end 0x800000 it starts at 0x3800000 and ends at
    // 0x4000000.
    relocated = output + (uint32_t)(hdr->init_size - m.sym("_end"));
    // The head code runs first where it was loaded and then in its copy, so the instruction sites
    // are needed at both bases. A base left out would let its CPUID or port I/O bypass the hooks.
    m.code_runs_at(LOAD_ADDRESS);
    m.code_runs_at(relocated);

    // The protected-mode part of the image file is what was loaded.
    uint64_t pm_offset = (uint64_t)(hdr->setup_sects ? hdr->setup_sects : 4) * 512 + 512;
    // syssize counts units of 16 bytes, so 0x1000 stands for 0x10000 bytes. In the offset above, a
    // setup_sects of zero means four by the boot protocol, and the extra 512 is the boot sector: 4
    // * 512 + 512 = 2560.
    uint64_t pm_length = (uint64_t)hdr->syssize * 16;
    // Symbols come from pm.elf but the header fields from the image file, so a mixed pair would
    // give wrong addresses all through the run. The size test stands first to keep memcmp within
    // the image.
    if (image.size() < pm_offset + pm_length || memcmp(image.data() + pm_offset, m.phys(LOAD_ADDRESS), pm_length)) {
        fprintf(stderr, "guest_sim: pm.elf does not match the image file\n");
        exit(2);
    }

    // The jump into the kernel: the copy's "mov %r15, %rsi; jmp *%rax".
    static const uint8_t jump[] = {0x4c, 0x89, 0xfe, 0xff, 0xe0};
    // The bytes are searched in the loaded image, since the copy does not exist yet, but the stop
    // address is that of the same instruction in the copy. Adding 3 skips the mov, so the run ends
    // at the jmp itself, with RSI already set for check() and the kernel's entry address in RAX.
    const uint8_t *rc = m.phys(LOAD_ADDRESS + m.sym("relocated_continue"));
    for (int i = 0; i < 256 && !m.stop_site; i++) {
        if (!memcmp(rc + i, jump, sizeof(jump)))
            m.stop_at(relocated + m.sym("relocated_continue") + i + 3);
    }
    if (!m.stop_site) {
        fprintf(stderr, "guest_sim: no kernel jump in relocated_continue\n");
        exit(2);
    }

    m.track_encryption = p.sev_status != 0;
    // Both copies are listed up to _data. The data behind it stays outside the ranges, so its
    // pages can still be turned when their mapping changes.
    m.fetch_ranges = {{LOAD_ADDRESS, LOAD_ADDRESS + m.sym("_data")}, {relocated, relocated + m.sym("_data")}};
    // One spurious NMI during the extraction, which reports it on COM1.
    m.nmi_pending = true;
    m.nmi_table = relocated + m.sym("boot_idt_gates");
    if (p.blob)
        build_snp_records();
    if (p.unaccepted)
        build_unaccepted_table();
    build_loader_tables();
    wire_processor();
    wire_hypervisor();

    m.sync_encryption(); // the loader's tables are table pages from the start
    guest_regs r{};
    r.rsi = BOOT_PARAMS;
    r.rsp = LOADER_STACK;
    m.set_regs(r);
    // The start state is 64-bit for every personality. For a 32-bit entry the next step replaces
    // this address with that of the mode switch, and the code there loads stack and ESI anew.
    entry = LOAD_ADDRESS + m.sym("head64_start");
    if (p.entry32)
        build_protected_mode_start();
}

// A loader that enters the 32-bit entry: the machine's switch to 32-bit
// protected mode, then its stack, ESI = boot_params and the jump to the
// image.
void guest_platform::build_protected_mode_start()
{
    const uint64_t gdt_at = 0x1000, code_at = 0x2000;
    uint64_t tail = m.write_protected_mode_switch(gdt_at, code_at);
    std::vector<uint8_t> code;
    // Emits an opcode and its 32-bit operand, lowest byte first: 0xbc with 0x12345678 becomes bc
    // 78 56 34 12. The operands must lie below 4 GiB, as wider values would be cut.
    auto imm32 = [&](uint8_t op, uint32_t v) {
        code.push_back(op);
        for (int i = 0; i < 4; i++)
            code.push_back((uint8_t)(v >> (8 * i)));
    };
    imm32(0xbc, LOADER_STACK);  // mov $stack, %esp
    imm32(0xbe, BOOT_PARAMS);   // mov $boot_params, %esi
    imm32(0xb8, LOAD_ADDRESS);  // mov $image, %eax
    code.push_back(0xff), code.push_back(0xe0); // jmp *%eax
    memcpy(m.phys(tail, code.size()), code.data(), code.size());
    // The run begins at the mode switch, not at the tail: the 32-bit code just written is reached
    // only by running through the switch.
    entry = code_at;
}

// Clears the whole structure first, so fields no builder sets read as zero; a call after the other
// builders would wipe their entries.
void guest_platform::build_boot_params(const std::vector<uint8_t> &image)
{
    boot_params *bp = (boot_params *)m.phys(BOOT_PARAMS, sizeof(boot_params));
    memset(bp, 0, sizeof(*bp));
    // The byte at 0x201 is the displacement of the short jump at 0x200, which leaps over the
    // header and so tells its end. A value of 0x6a gives 0x26c, and 0x7b bytes are copied from
    // 0x1f1 on.
    size_t header_end = 0x202 + image[0x201];
    memcpy((uint8_t *)bp + 0x1f1, image.data() + 0x1f1, header_end - 0x1f1);
    bp->hdr.type_of_loader = 0xff;
    bp->hdr.loadflags |= 0x01; // loaded high
    bp->hdr.cmd_line_ptr = CMDLINE;
    // ttyS0 is the port at COM1, so this text ends up in the console string, where check() looks
    // for the NMI report.
    const char *cmdline = "earlyprintk=serial,ttyS0,115200";
    strcpy((char *)m.phys(CMDLINE), cmdline);

    // Entries are start, size and type, 1 for usable and 2 for reserved. They leave no gap: the
    // reserved one covers 0x61000 bytes up to 1 MiB, and the last ends at RAM_SIZE.
    boot_e820_entry *e = bp->e820_table;
    e[0] = {0, 0x9f000, 1};
    e[1] = {0x9f000, 0x100000 - 0x9f000, 2};
    e[2] = {0x100000, RAM_SIZE - 0x100000, 1};
    bp->e820_entries = 3;
}

// The loader's identity map of the first 4 GiB in 2 MiB pages, with the
// C-bit under SEV as the firmware of an SEV guest leaves it.
void guest_platform::build_loader_tables()
{
    m.write_identity_map(LOADER_TABLES, p.sev_status ? guest_machine::CBIT : 0);
    // CR0 comes last because turning on paging enters long mode only with the tables, PAE in CR4
    // and the long-mode enable bit in EFER already in place.
    m.set_reg(UC_X86_REG_CR3, LOADER_TABLES);
    m.set_reg(UC_X86_REG_CR4, 0x20);
    uc_x86_msr efer{EFER_MSR, 0x500};
    uc_reg_write(m.uc, UC_X86_REG_MSR, &efer);
    m.set_reg(UC_X86_REG_CR0, 0x80000011);
}

// The SNP blob as a type-7 setup-data node, its CPUID table (the leaves of
// the simulated processor) and the secrets page naming an SVSM whose calling
// area the guest uses when it runs above VMPL0.
void guest_platform::build_snp_records()
{
    boot_params *bp = (boot_params *)m.phys(BOOT_PARAMS);
    // A node is an 8-byte next pointer, a 4-byte type, a 4-byte length and then the payload, here
    // the blob's 32-bit address. That makes 16 + 4 bytes, with the payload at offset 16.
    uint8_t *node = m.phys(SETUP_DATA, 16 + 4);
    uint32_t type = 7, len = 4, blob_address = CC_BLOB;
    memcpy(node + 8, &type, 4);
    memcpy(node + 12, &len, 4);
    memcpy(node + 16, &blob_address, 4);
    bp->hdr.setup_data = SETUP_DATA;

    cc_blob_sev_info *blob = (cc_blob_sev_info *)m.phys(CC_BLOB, sizeof(cc_blob_sev_info));
    blob->magic = CC_BLOB_MAGIC;
    blob->secrets_phys = SECRETS_PAGE;
    blob->secrets_len = SNP_SECRETS_PAGE_SIZE;
    blob->cpuid_phys = CPUID_PAGE;
    blob->cpuid_len = 0x1000;

    snp_cpuid_table *t = (snp_cpuid_table *)m.phys(CPUID_PAGE, sizeof(snp_cpuid_table));
    for (const auto &leaf : the_fake_cpu().cpuid_any_subleaf) {
        snp_cpuid_fn &f = t->fn[t->count++];
        f.eax_in = leaf.first;
        f.eax = leaf.second.eax, f.ebx = leaf.second.ebx, f.ecx = leaf.second.ecx, f.edx = leaf.second.edx;
    }

    // These fields are filled for every personality with a blob, also at VMPL 0. Whether the
    // hypervisor serves an SVSM is decided apart from them, by p.vmpl in wire_hypervisor.
    uint8_t *secrets = m.phys(SECRETS_PAGE, PAGE);
    uint64_t svsm_size = 0x100000, caa = CALLING_AREA;
    memcpy(secrets + SNP_SECRETS_SVSM_SIZE, &svsm_size, 8);
    memcpy(secrets + SNP_SECRETS_SVSM_CAA, &caa, 8);
    secrets[SNP_SECRETS_SVSM_GUEST_VMPL] = 1;
}

// An EFI system table whose configuration table holds the unaccepted-memory
// table, an EFI memory map with the same split, and unaccepted memory
// filled with a marker that acceptance clears.
void guest_platform::build_unaccepted_table()
{
    boot_params *bp = (boot_params *)m.phys(BOOT_PARAMS);
    efi_system_table_64_t *st = (efi_system_table_64_t *)m.phys(EFI_SYSTAB, PAGE);
    // The configuration table lies directly behind the system table. The host pointer st + 1 and
    // the guest address stored in st->tables must name the same place.
    efi_config_table_64_t *tables = (efi_config_table_64_t *)(st + 1);
    tables[0].guid = UNACCEPTED_MEMORY_TABLE_GUID;
    tables[0].table = UNACCEPTED_TABLE;
    st->nr_tables = 1;
    st->tables = EFI_SYSTAB + sizeof(*st);
    bp->efi_info.efi_loader_signature = 0x34364c45; // "EL64"
    bp->efi_info.efi_systab = EFI_SYSTAB;

    efi_unaccepted_memory *u = (efi_unaccepted_memory *)m.phys(UNACCEPTED_TABLE, PAGE);
    u->version = 1;
    u->unit_size = 0x200000;
    u->phys_base = 0;
    u->size = 8;
    // A bit stands for 2 MiB counted from phys_base, so address 0x4000000 is bit 32. Eight bytes
    // cover 64 units or 128 MiB, hence RAM_SIZE must not exceed that, and UNACCEPTED_BASE must be
    // a multiple of 2 MiB, or a unit would mix accepted and unaccepted pages.
    for (uint64_t unit = UNACCEPTED_BASE >> 21; unit < RAM_SIZE >> 21; unit++)
        u->bitmap[0] |= 1ull << unit;

    // The memory map the randomisation walks: conventional below, unaccepted above.
    const uint64_t map = UNACCEPTED_TABLE + 0x800, desc_size = 48;
    struct {
        uint32_t type;
        uint64_t start, end;
    } descs[] = {{7, 0x100000, UNACCEPTED_BASE}, {15, UNACCEPTED_BASE, RAM_SIZE}};
    // Within a descriptor the type is at 0, the physical start at 8 and the page count at 24. The
    // stride of 48 is larger than the 40 bytes of the plain structure, so a reader has to step by
    // efi_memdesc_size.
    for (int i = 0; i < 2; i++) {
        uint8_t *d = m.phys(map + i * desc_size, desc_size);
        uint64_t pages = (descs[i].end - descs[i].start) / PAGE;
        memcpy(d, &descs[i].type, 4);
        memcpy(d + 8, &descs[i].start, 8);
        memcpy(d + 24, &pages, 8);
    }
    bp->efi_info.efi_memmap = (uint32_t)map;
    bp->efi_info.efi_memmap_size = 2 * desc_size;
    bp->efi_info.efi_memdesc_size = desc_size;
    bp->efi_info.efi_memdesc_version = 1;

    memset(m.phys(UNACCEPTED_BASE), UNACCEPTED_FILL, RAM_SIZE - UNACCEPTED_BASE);
    accepted.assign((RAM_SIZE - UNACCEPTED_BASE) / PAGE, false);
}

void guest_platform::wire_processor()
{
    m.sev_es = p.sev_status & SEV_STATUS_ES_BIT;
    m.io_forbidden = p.tdx;
    // CPUID answered directly comes from the same function the simulated hypervisor uses, so a
    // guest sees equal values whether or not the instruction raises #VC.
    m.cpuid = [](uint32_t leaf, uint32_t subleaf, uint32_t out[4]) {
        cpuid_regs r = fake_hypervisor_cpuid(leaf, subleaf);
        out[0] = r.eax, out[1] = r.ebx, out[2] = r.ecx, out[3] = r.edx;
    };
    // COM1 and the timer behind port I/O, whichever way it reaches them
    // (instructions, the GHCB's IOIO exit, TDVMCALL).
    static uint32_t timer = 0;
    auto in = [](uint16_t port, int) -> uint32_t {
        if (port == COM1 + 5)
            return 0x60; // transmitter empty
        // Each read takes 0x3b off the counter and returns its low byte, so from 0 the guest sees
        // 0xc5, then 0x8a. A loop waiting for the timer to move thus makes progress.
        if (port >= 0x40 && port <= 0x43)
            return (timer -= 0x3b) & 0xff;
        // Other COM1 registers read as zero, and ports without a device as all ones.
        return port >= COM1 && port < COM1 + 8 ? 0 : 0xffffffffu;
    };
    // Bytes to COM1's data port count while the divisor latch is closed.
    auto out = [this](uint16_t port, uint32_t value, int) {
        if (port == COM1 + 3)
            uart_dlab = value & 0x80;
        else if (port == COM1 && !uart_dlab)
            console += (char)value;
    };
    m.port_in = in;
    m.port_out = out;
    the_fake_cpu().on_in = in;
    // The output closure holds this platform's pointer inside the shared fakes, so the platform
    // must outlive any use of them.
    the_fake_cpu().on_out = out;
    the_fake_hypervisor().port_in = in;
    the_fake_hypervisor().port_out = out;

    // A false result means the register is not answered here, which under SEV-ES becomes #VC. The
    // GHCB MSR lives in the simulated CPU's table, where on_vmgexit reads it back, while EFER
    // stays in Unicorn so that its mode bits remain the real ones.
    m.rdmsr = [this](uint32_t msr, uint64_t *v) {
        if (msr == GHCB_MSR && (p.sev_status & SEV_STATUS_ES_BIT)) {
            *v = the_fake_cpu().msrs[GHCB_MSR];
            return true;
        }
        if (msr == SEV_STATUS_MSR && p.sev_status) {
            *v = p.sev_status;
            return true;
        }
        if (msr == EFER_MSR) {
            uc_x86_msr e{EFER_MSR, 0};
            uc_reg_read(m.uc, UC_X86_REG_MSR, &e);
            *v = e.value;
            return true;
        }
        return false;
    };
    m.wrmsr = [this](uint32_t msr, uint64_t v) {
        if (msr == GHCB_MSR && (p.sev_status & SEV_STATUS_ES_BIT)) {
            the_fake_cpu().msrs[GHCB_MSR] = v;
            return true;
        }
        if (msr == EFER_MSR) {
            uc_x86_msr e{EFER_MSR, v};
            uc_reg_write(m.uc, UC_X86_REG_MSR, &e);
            return true;
        }
        return false;
    };
}

// Handles a range in 4 KiB steps, 512 of them for a 2 MiB page. Pages outside the region left
// unaccepted are passed over and not counted. The word in how completes the failure text.
void guest_platform::accept_range(uint64_t start, uint64_t bytes, const char *how)
{
    if (!p.unaccepted)
        return;
    for (uint64_t a = start; a < start + bytes; a += PAGE) {
        if (a < UNACCEPTED_BASE || a >= RAM_SIZE)
            continue;
        accepted_bytes += PAGE;
        size_t i = (a - UNACCEPTED_BASE) / PAGE;
        const uint8_t *page = m.phys(a, PAGE);
        bool marked = true;
        for (uint64_t k = 0; k < PAGE && marked; k++)
            marked = page[k] == UNACCEPTED_FILL;
        // The test for a second acceptance comes first: an accepted page was zeroed and has lost
        // its marker, so the other test would wrongly report it as touched too early.
        if (accepted[i])
            m.fail(std::string("page ") + hex(a) + " " + how + " twice");
        else if (!marked)
            m.fail(std::string("page ") + hex(a) + " touched before it was " + how);
        accepted[i] = true;
        // Clearing the page gives the guest zeroes instead of marker bytes, as newly accepted
        // memory should not keep its old content.
        memset(m.phys(a, PAGE), 0, PAGE);
    }
}

void guest_platform::wire_hypervisor()
{
    fake_hypervisor &hv = the_fake_hypervisor();
    hv.guest_memory = [this](uint64_t pa) {
        uint8_t *h = m.phys(pa);
        if (!h) {
            m.fail("the hypervisor was sent to " + hex(pa) + ", outside guest RAM");
            // The caller gets a buffer to work on even for a bad address, so it needs no null
            // check while the failure ends the run.
            static uint8_t scratch[2 * PAGE];
            return scratch;
        }
        return h;
    };
    hv.running_vmpl = p.vmpl;
    hv.svsm_caa = p.vmpl ? CALLING_AREA : 0;
    // Guest RAM starts validated (the launch did it), except what the
    // firmware left unaccepted.
    if (p.sev_status & SEV_STATUS_SNP) {
        // The table is indexed by page number. Without an unaccepted region each page of RAM
        // starts validated; otherwise only those below UNACCEPTED_BASE do.
        for (uint64_t pfn = 0; pfn < RAM_SIZE / PAGE; pfn++)
            hv.validated[pfn] = !p.unaccepted || pfn * PAGE < UNACCEPTED_BASE;
    }
    if (p.bad_register) {
        // The answer has the right response code but names the following page: a request for
        // 0x5000 is answered with 0x6000. check() then expects the guest to refuse it and
        // terminate.
        hv.msr_responders[msr_proto::REGISTER_REQ] = [](uint64_t req) {
            return ((req & ~msr_proto::CODE_MASK) + PAGE) | msr_proto::REGISTER_RESP;
        };
    }
    m.vmgexit = [this] { on_vmgexit(); };
    m.pvalidate = [this](guest_regs &r, bool *carry) {
        // Address and size are taken before the call, because RAX is overwritten with the result
        // code. A non-zero RCX selects a 2 MiB page.
        uint64_t address = r.rax, bytes = r.rcx ? 0x200000 : PAGE;
        pvalidate_result res = prim_pvalidate(r.rax, r.rcx, r.rdx);
        r.rax = res.rc;
        *carry = res.carry;
        // Carry with result code 0 says the page state did not change, which for a validation (RDX
        // non-zero) means it was validated already. Rescinding, with RDX zero, is neither failed
        // nor counted.
        if (res.rc == 0 && res.carry && r.rdx)
            m.fail("page " + hex(address) + " validated twice");
        if (res.rc == 0 && !res.carry && r.rdx) {
            validated_pages += bytes / PAGE;
            accept_range(address & ~(bytes - 1), bytes, "validated");
        }
    };
    m.rmpadjust = [](guest_regs &r) { r.rax = prim_rmpadjust(r.rax, r.rcx, r.rdx); };
    if (p.tdx) {
        the_fake_cpu().on_hlt = [this] { m.fail("the TDX module saw a loop of calls"); };
        m.tdcall = [this](guest_regs &r) {
            // The module works on a copy, so r still holds the guest's inputs for the two tests
            // below; the results are written back only after them.
            tdcall_regs t{r.rax, r.rcx, r.rdx, r.r8, r.r9, r.r10, r.r11, r.r12, r.r13, r.r14, r.r15};
            uint64_t leaf = r.rax;
            prim_tdcall(&t);
            if (leaf == 0 && r.r11 == 30)
                tdvmcall_port_io++;
            // The low three bits of RCX are the page level: 0 accepts 0x1000 bytes, 1 accepts
            // 0x1000 << 9 = 0x200000. Failed calls change nothing in the records.
            if (leaf == 6 && t.rax == 0)
                accept_range(r.rcx & ~0xfffull, PAGE << (9 * (r.rcx & 7)), "accepted");
            r.rax = t.rax, r.rcx = t.rcx, r.rdx = t.rdx, r.r8 = t.r8, r.r9 = t.r9, r.r10 = t.r10;
            r.r11 = t.r11, r.r12 = t.r12, r.r13 = t.r13, r.r14 = t.r14, r.r15 = t.r15;
        };
    }
}

// One VMGEXIT. A GHCB request is checked first: the page must be mapped
// without the C-bit in the live tables (else the hypervisor would read
// ciphertext) and, under SNP, be shared in the RMP.
void guest_platform::on_vmgexit()
{
    fake_hypervisor &hv = the_fake_hypervisor();
    // Pages whose mapping changed since the last exit are turned first, so the hypervisor reads
    // RAM as the live tables show it.
    m.sync_encryption();
    uint64_t msr = the_fake_cpu().msrs[GHCB_MSR];
    // Clear code bits and a non-zero value mean the MSR holds a page address. Anything else is a
    // request in the MSR itself and involves no page to check.
    if ((msr & msr_proto::CODE_MASK) == 0 && msr) {
        ghcb_exchanges++;
        // The physical address is walked as a virtual one, which is right only under an identity
        // mapping; the first test below insists on that.
        guest_mapping g = m.walk(msr);
        const ghcb *page = (const ghcb *)m.phys(msr, PAGE);
        uint64_t exit_code = page ? page->sw_exit_code : 0;
        if (!g.present || g.physical != msr)
            m.fail("GHCB page " + hex(msr) + " not identity-mapped at exit " + hex(exit_code));
        else if (g.encrypted)
            m.fail("GHCB page " + hex(msr) + " mapped with the C-bit at exit " + hex(exit_code));
        else if ((p.sev_status & SEV_STATUS_SNP) && !hv.shared.count(msr / PAGE))
            m.fail("GHCB page " + hex(msr) + " private in the RMP at exit " + hex(exit_code));
        // A failed run returns here, before the hypervisor can act on a page it should not have
        // been given.
        if (m.stop != guest_stop::none)
            return;
    }
    guest_regs r = m.regs();
    svsm_call_regs s{r.rax, r.rcx, r.rdx, r.r8, r.r9};
    size_t before = hv.svsm_log.size();
    fake_hypervisor_exit(&s, p.vmpl ? m.phys(CALLING_AREA) : nullptr);
    // Only a grown SVSM log shows that the exit was an SVSM call. Other exits leave the guest's
    // registers as they were.
    if (hv.svsm_log.size() != before) {
        svsm_calls++;
        r.rax = s.rax, r.rcx = s.rcx, r.rdx = s.rdx, r.r8 = s.r8, r.r9 = s.r9;
        m.set_regs(r);
    }
}

// An empty list means the run passed. It must be called before summary(), which prints the MSR
// value saved here.
std::vector<std::string> guest_platform::check(guest_stop stop, const std::vector<uint8_t> &kernel_elf)
{
    std::vector<std::string> faults;
    m.sync_encryption();
    msr_at_halt = the_fake_cpu().msrs[GHCB_MSR];
    fake_termination_request term = fake_termination();
    // For this personality the termination is the success, and reaching the kernel is a fault, so
    // none of the later checks apply.
    if (p.bad_register) {
        // The registration answer names another page: (1, 0) must follow.
        if (stop != guest_stop::halt || !term.requested || term.set != TERM_SET_GUEST_OS ||
            term.reason != TERM_GUEST_REGISTER)
            faults.push_back("expected termination (1, 0) at a HLT, GHCB MSR holds " + hex(msr_at_halt));
        return faults;
    }
    if (stop != guest_stop::reached) {
        faults.push_back(stop == guest_stop::halt ? "halted at " + hex(m.reg(UC_X86_REG_RIP)) +
                                                        (term.requested ? " after termination request (" +
                                                                              std::to_string(term.set) + ", " +
                                                                              std::to_string(term.reason) + ")"
                                                                        : "")
                         : stop == guest_stop::budget ? "block budget exhausted at " + hex(m.reg(UC_X86_REG_RIP))
                                                      : m.failure);
        return faults;
    }
    if (m.reg(UC_X86_REG_RSI) != BOOT_PARAMS)
        faults.push_back("RSI at the kernel entry is " + hex(m.reg(UC_X86_REG_RSI)));
    const boot_params *bp = (const boot_params *)m.phys(BOOT_PARAMS);
    uint32_t want_blob = p.blob ? (uint32_t)CC_BLOB : 0;
    if (bp->cc_blob_address != want_blob)
        faults.push_back("cc_blob_address " + hex(bp->cc_blob_address) + ", expected " + hex(want_blob));
    // A termination request counts as a fault even if the guest went on and reached the kernel
    // afterwards.
    for (uint64_t v : the_fake_hypervisor().exits) {
        if ((v & msr_proto::CODE_MASK) == msr_proto::TERMINATE)
            faults.push_back("a termination request in the exit log: " + hex(v));
    }
    if ((p.sev_status & SEV_STATUS_ES_BIT) && !ghcb_exchanges)
        faults.push_back("no GHCB exchange under SEV-ES");
    // The serial console sends a line end as CR LF.
    if (console.find("Spurious early NMIs ignored: 1\r\n") == std::string::npos)
        faults.push_back("no report of the NMI on COM1");
    check_kernel(kernel_elf, faults);
    check_teardown(faults);
    check_untouched(faults);
    return faults;
}

// The kernel's segments as the ELF holds them, at output + p_paddr - 16 MiB,
// read through the live tables (with the C-bit under SEV); the fields the
// ELF's relocation sections name may hold relocated values.
void guest_platform::check_kernel(const std::vector<uint8_t> &elf, std::vector<std::string> &faults)
{
    const Elf64_Ehdr *eh = (const Elf64_Ehdr *)elf.data();
    // The load address is derived from the real jump target, so the check follows a randomised
    // kernel. RAX 0x2000200 with e_entry 0x1000200 gives 0x2000000.
    uint64_t output = m.rax_at_stop - (eh->e_entry - KERNEL_LOAD_PHYS);
    std::set<uint64_t> relocated_bytes; // by link-time virtual address
    const Elf64_Shdr *sh = (const Elf64_Shdr *)(elf.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; i++) {
        // sh_info names the section a relocation section applies to; targets that are not loaded
        // into memory are skipped.
        if (sh[i].sh_type != SHT_RELA || !(sh[sh[i].sh_info].sh_flags & SHF_ALLOC))
            continue;
        const Elf64_Rela *r = (const Elf64_Rela *)(elf.data() + sh[i].sh_offset);
        for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Rela); k++) {
            unsigned type = ELF64_R_TYPE(r[k].r_info);
            // The width is that of the patched field: 8 bytes for the 64-bit types, none for NONE
            // and 4 for the rest. A 4-byte field at X excuses X to X + 3.
            int width = type == R_X86_64_64 || type == R_X86_64_PC64 ? 8 : type == R_X86_64_NONE ? 0 : 4;
            for (int b = 0; b < width; b++)
                relocated_bytes.insert(r[k].r_offset + b);
        }
    }
    const Elf64_Phdr *ph = (const Elf64_Phdr *)(elf.data() + eh->e_phoff);
    uint64_t differing = 0, first_difference = 0;
    for (int i = 0; i < eh->e_phnum; i++) {
        if (ph[i].p_type != PT_LOAD)
            continue;
        // With output 0x2000000, a segment linked at 0x1200000 is expected at 0x2200000.
        uint64_t dest = output + ph[i].p_paddr - KERNEL_LOAD_PHYS;
        for (uint64_t off = 0; off < ph[i].p_filesz; off += PAGE) {
            guest_mapping g = m.walk(dest + off);
            if (!g.present || g.physical != dest + off) {
                faults.push_back("kernel page " + hex(dest + off) + " not identity-mapped");
                return;
            }
            if (p.sev_status && !g.encrypted) {
                faults.push_back("kernel page " + hex(dest + off) + " mapped without the C-bit");
                return;
            }
        }
        // The whole memory image, the zero-filled tail past the file bytes
        // included (the kernel clears and uses it), must be usable memory:
        // validated under SNP, accepted where the firmware left it unaccepted.
        for (uint64_t off = 0; off < ph[i].p_memsz; off += PAGE) {
            uint64_t a = dest + off;
            if (a >= RAM_SIZE) {
                faults.push_back("kernel page " + hex(a) + " beyond guest RAM");
                return;
            }
            if ((p.sev_status & SEV_STATUS_SNP) && !the_fake_hypervisor().validated[a / PAGE]) {
                faults.push_back("kernel page " + hex(a) + " not validated");
                return;
            }
            if (p.unaccepted && a >= UNACCEPTED_BASE && !accepted[(a - UNACCEPTED_BASE) / PAGE]) {
                faults.push_back("kernel page " + hex(a) + " not accepted");
                return;
            }
        }
        const uint8_t *placed = m.phys(dest, ph[i].p_filesz);
        if (!placed) {
            faults.push_back("kernel segment at " + hex(dest) + " beyond guest RAM");
            return;
        }
        for (uint64_t b = 0; b < ph[i].p_filesz; b++) {
            // A differing byte is excused only if a relocation covers its link-time address, hence
            // the lookup by p_vaddr and not by where it was placed.
            if (placed[b] != elf[ph[i].p_offset + b] && !relocated_bytes.count(ph[i].p_vaddr + b)) {
                // The old count is tested, so only the first difference stores its address.
                if (!differing++)
                    first_difference = dest + b;
            }
        }
    }
    if (differing)
        faults.push_back(std::to_string(differing) + " kernel bytes differ from the ELF, first at " +
                         hex(first_difference));
}

// After the teardown no GHCB is in use, and its page is mapped encrypted
// and not present (under SNP: private and validated again).
void guest_platform::check_teardown(std::vector<std::string> &faults)
{
    if (!(p.sev_status & SEV_STATUS_ES_BIT))
        return;
    uint64_t ptr;
    // The variable is read in the relocated copy, the one that was running at the kernel entry.
    memcpy(&ptr, m.phys(relocated + m.sym("boot_ghcb_ptr")), 8);
    if (ptr)
        faults.push_back("boot_ghcb_ptr still " + hex(ptr) + " at the kernel entry");
    uint64_t area = relocated + m.sym("boot_ghcb_area");
    guest_mapping g = m.walk(area);
    // The walk returns the entry even when it is not present, so the C-bit can still be tested on
    // a page that no longer resolves.
    if (g.present || !(g.entry & guest_machine::CBIT))
        faults.push_back("GHCB page entry " + hex(g.entry) + " at the kernel entry: not encrypted and absent");
    if (p.sev_status & SEV_STATUS_SNP) {
        fake_hypervisor &hv = the_fake_hypervisor();
        if (hv.shared.count(area / PAGE) || !hv.validated[area / PAGE])
            faults.push_back("GHCB page not private and validated at the kernel entry");
    }
}

// Unaccepted memory that was never accepted still holds its marker.
void guest_platform::check_untouched(std::vector<std::string> &faults)
{
    if (!p.unaccepted)
        return;
    // Without this a guest that ignored the unaccepted table altogether would pass the loop below.
    if (!accepted_bytes)
        faults.push_back("nothing accepted");
    for (size_t i = 0; i < accepted.size(); i++) {
        if (accepted[i])
            continue;
        const uint8_t *page = m.phys(UNACCEPTED_BASE + i * PAGE, PAGE);
        // One changed byte is enough, and the first such page ends the check, since an early stray
        // write often spreads to many.
        for (uint64_t k = 0; k < PAGE; k++) {
            if (page[k] != UNACCEPTED_FILL) {
                faults.push_back("page " + hex(UNACCEPTED_BASE + i * PAGE) + " written but never accepted");
                return;
            }
        }
    }
}

// Builds a single line of text. Counters that only make sense for SEV, TDX or unaccepted memory
// are added just for those personalities.
std::string guest_platform::summary(guest_stop stop) const
{
    std::string s;
    fake_termination_request term = fake_termination();
    if (stop == guest_stop::reached)
        s = "kernel entry " + hex(m.rax_at_stop) + " rsi " + hex(m.reg(UC_X86_REG_RSI));
    else if (stop == guest_stop::halt && term.requested)
        s = "termination (" + std::to_string(term.set) + ", " + std::to_string(term.reason) +
            ") GHCB MSR " + hex(msr_at_halt) + " at HLT";
    else if (stop == guest_stop::halt)
        s = "HLT at " + hex(m.reg(UC_X86_REG_RIP)) + " rsp " + hex(m.reg(UC_X86_REG_RSP));
    else
        s = "stopped: " + (m.failure.empty() ? std::string("budget") : m.failure);
    s += "; #VC";
    if (m.vc_by_exit.empty())
        s += " none";
    for (const auto &v : m.vc_by_exit)
        s += " " + hex(v.first) + "x" + std::to_string(v.second);
    s += "; #PF " + std::to_string(m.page_faults);
    s += "; GHCB exchanges " + std::to_string(ghcb_exchanges);
    s += "; pvalidated pages " + std::to_string(validated_pages);
    s += "; SVSM calls " + std::to_string(svsm_calls);
    if (p.sev_status)
        s += "; pages turned between the views " + std::to_string(m.view_changes);
    if (p.tdx) {
        s += "; TDCALLs " + std::to_string(the_fake_tdx_module().calls.size());
        s += " (port I/O " + std::to_string(tdvmcall_port_io) + ")";
    }
    if (p.unaccepted)
        s += "; accepted " + hex(accepted_bytes);
    unsigned lines = 0;
    for (char c : console)
        lines += c == '\n';
    s += "; console lines " + std::to_string(lines);
    return s;
}
