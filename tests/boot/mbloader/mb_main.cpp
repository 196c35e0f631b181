// Test boot loader (test scaffolding, not part of the product). QEMU starts
// it as a multiboot kernel with the image as module 0 and, optionally, an
// initial RAM disk as module 1. It builds a zeroed boot_params with the
// image's setup header copied, the memory table from the multiboot memory
// map, the command line and the initrd, copies the protected-mode part to
// the chosen load address and enters the 32-bit or the 64-bit entry.
//
// Its own command line (QEMU's -append) holds its options, then " -- " and
// the kernel command line, handed on byte for byte:
//   entry=32|64     which entry to use (default 32)
//   load=ADDR       load address of the protected-mode part (default 0x100000)
//   init_size=N     replaces hdr.init_size in boot_params (hexadecimal)
//   cc_blob=ADDR    puts a setup-data node of type 7 (confidential-computing
//                   blob) naming ADDR (hexadecimal) at the head of the chain,
//                   and leaves ADDR in boot_params.cc_blob_address as a stale
//                   value the image must clear
//   dirty           (with entry=64) enters with CR4 bits the image must
//                   clear (DE, TSD, PGE, OSFXSR) and RFLAGS.AC and ID set
//   poison          fills the memory the image will use beyond its file
//                   (its zero-initialised area at the load address and the
//                   window [output, output + init_size)) with 0xa5 first
//   paging=5        enters the 64-bit entry with 5-level paging on (the
//                   processor must offer it)
//   fill_low        fills [0x90000, 0x9f000) with the byte pattern
//                   (address * 37 + (address >> 8)) & 0xff
//   low_tables      (entry=64) puts the top-level table at 0x9e000 and, with
//                   paging=5, the 4-level table under its entry 0 at 0x9d000:
//                   where the image's paging switch would borrow memory
//   low_hierarchy   (entry=64) like low_tables, and the 1 GiB-level table too
//                   just below the lowest of them: 4-level top 0x9e000 and
//                   1 GiB-level table 0x9d000, or with paging=5 root
//                   0x9e000, 4-level table 0x9d000, 1 GiB-level 0x9c000
//   -- TEXT         the kernel command line (absent: no command line at all)
#include "boot/bootparam.h"
#include "efi/efi_records.h"
#include "lib/types.h"

extern "C" void mb_enter(u32 entry, u32 boot_params, u32 long_mode, u32 top_table, u32 dirty);
extern "C" char mb_loader_start[], mb_bss_start[], mb_loader_end[], mb_stack_top[];
constexpr u32 MB_STACK_SIZE = 0x4000; // mb_entry.S: the stack below mb_stack_top

namespace {

constexpr u32 MB_BOOT_MAGIC = 0x2badb002;
constexpr u32 MB_INFO_MEM = 1u << 0;
constexpr u32 MB_INFO_CMDLINE = 1u << 2;
constexpr u32 MB_INFO_MODS = 1u << 3;
constexpr u32 MB_INFO_MMAP = 1u << 6;
constexpr u8 LOADER_TYPE = 0xff; // no registered loader id

struct BOOT_PACKED mb_info {
    u32 flags, mem_lower, mem_upper, boot_device, cmdline, mods_count, mods_addr;
    u32 syms[4];
    u32 mmap_length, mmap_addr;
};

struct BOOT_PACKED mb_module {
    u32 mod_start, mod_end, string, reserved;
};

struct BOOT_PACKED mb_mmap_entry {
    u32 size;
    u64 base_addr, length;
    u32 type;
};

alignas(4096) boot_params bp;
alignas(4096) u64 tables[6][512]; // top level, one 1 GiB-level table, four 2 MiB-level tables
alignas(4096) u64 five_level_root[512];
constexpr u32 LOW_FILL_BASE = 0x90000, LOW_FILL_END = 0x9f000;
constexpr u32 LOW_TOP_TABLE = 0x9e000, LOW_FOUR_LEVEL_TABLE = 0x9d000, LOW_GIB_TABLE_5 = 0x9c000;
char cmdline[CMDLINE_LIMIT];

void outb(u8 v, u16 port) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

void putc(char c)
{
    if (c == '\n')
        outb('\r', 0x3f8);
    outb((u8)c, 0x3f8);
}

void puts(const char *s)
{
    while (*s)
        putc(*s++);
}

void puthex(u64 v)
{
    puts("0x");
    bool started = false;
    for (int shift = 60; shift >= 0; shift -= 4) {
        int d = (int)((v >> shift) & 0xf);
        if (d || started || shift == 0) {
            putc("0123456789abcdef"[d]);
            started = true;
        }
    }
}

[[noreturn]] void fail(const char *why)
{
    puts("MB FAIL ");
    puts(why);
    putc('\n');
    outb(0x31, 0xf4); // isa-debug-exit: QEMU exits with status 0x63
    for (;;)
        asm volatile("cli; hlt");
}

bool starts_with(const char *s, const char *prefix)
{
    while (*prefix)
        if (*s++ != *prefix++)
            return false;
    return true;
}

u32 parse_hex(const char *s)
{
    u32 v = 0;
    if (starts_with(s, "0x"))
        s += 2;
    for (; *s && *s != ' '; s++) {
        char c = *s;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            fail("bad number in load=");
        v = v << 4 | (u32)d;
    }
    return v;
}

void copy(u8 *dst, const u8 *src, u32 n)
{
    if (dst < src) {
        for (u32 i = 0; i < n; i++)
            dst[i] = src[i];
    } else {
        for (u32 i = n; i > 0; i--)
            dst[i - 1] = src[i - 1];
    }
}

bool overlaps(u32 a, u32 alen, u32 b, u32 blen)
{
    return a < b + blen && b < a + alen;
}

struct options {
    bool entry64;
    bool poison;
    bool five_level;
    bool fill_low;
    bool low_tables;
    bool low_hierarchy;
    u32 load;
    u32 init_size; // 0: as the image says
    const char *kernel_cmdline; // null: none
    bool cc_node;
    u32 cc_blob;
    bool dirty;
};

// The type-7 setup-data node of cc_blob=.
struct BOOT_PACKED cc_node {
    u64 next;
    u32 type;
    u32 len;
    u32 cc_blob_address;
};
cc_node cc_blob_node;

options parse_options(const char *s)
{
    options o{false, false, false, false, false, false, 0x100000, 0, nullptr, false, 0, false};
    while (*s) {
        while (*s == ' ')
            s++;
        if (starts_with(s, "-- ") || (s[0] == '-' && s[1] == '-' && s[2] == 0)) {
            o.kernel_cmdline = s[2] ? s + 3 : s + 2;
            break;
        }
        if (starts_with(s, "entry=64"))
            o.entry64 = true;
        else if (starts_with(s, "load="))
            o.load = parse_hex(s + 5);
        else if (starts_with(s, "init_size="))
            o.init_size = parse_hex(s + 10);
        else if (starts_with(s, "cc_blob=")) {
            o.cc_node = true;
            o.cc_blob = parse_hex(s + 8);
        } else if (starts_with(s, "poison"))
            o.poison = true;
        else if (starts_with(s, "paging=5"))
            o.five_level = true;
        else if (starts_with(s, "fill_low"))
            o.fill_low = true;
        else if (starts_with(s, "low_tables"))
            o.low_tables = true;
        else if (starts_with(s, "low_hierarchy"))
            o.low_tables = o.low_hierarchy = true;
        else if (starts_with(s, "dirty"))
            o.dirty = true;
        while (*s && *s != ' ')
            s++;
    }
    return o;
}

void fill_e820(const mb_info *mbi)
{
    if (!(mbi->flags & MB_INFO_MMAP))
        fail("no memory map");
    u32 pos = mbi->mmap_addr;
    u32 end = mbi->mmap_addr + mbi->mmap_length;
    int n = 0;
    while (pos < end && n < BOOT_E820_SLOTS) {
        const mb_mmap_entry *e = (const mb_mmap_entry *)pos;
        bp.e820_table[n].addr = e->base_addr;
        bp.e820_table[n].size = e->length;
        bp.e820_table[n].type = e->type;
        n++;
        pos += e->size + 4;
    }
    bp.e820_entries = (u8)n;
}

void build_identity_map()
{
    tables[0][0] = (u64)(uptr)tables[1] | 7;
    for (int i = 0; i < 4; i++) {
        tables[1][i] = (u64)(uptr)tables[2 + i] | 7;
        for (int j = 0; j < 512; j++)
            tables[2 + i][j] = ((u64)(i * 512 + j) << 21) | 0x83;
    }
}

bool cpu_has_la57()
{
    u32 a, b, c, d;
    asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "0"(0), "2"(0));
    if (a < 7)
        return false;
    asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "0"(7), "2"(0));
    return (c >> 16) & 1;
}

// A firmware record made up for the unaccepted-memory boots, chosen by two
// more options of the loader's own command line:
//   unaccepted=V    efi_info of 64-bit firmware: a system table whose one
//                   configuration table is an unaccepted-memory table of
//                   version V (hexadecimal), 2 MiB units from address 0 and
//                   a 256-byte bitmap (4 GiB), all bits clear; and an EFI
//                   memory map made from the multiboot memory map
//   unaccepted_set  every bit of that bitmap set
struct BOOT_PACKED fake_unaccepted_table {
    u32 version, unit_size;
    u64 phys_base, size;
    u8 bitmap[256];
};

efi_system_table_64_t fake_systab;
efi_config_table_64_t fake_config;
alignas(8) fake_unaccepted_table fake_table;
efi_memory_desc_t fake_efi_map[BOOT_E820_SLOTS];

const char *find_word(const char *s, const char *word)
{
    for (; *s; s++) {
        if ((s[0] == '-' && s[1] == '-' && (s[2] == ' ' || s[2] == 0)))
            return nullptr; // the kernel's own command line begins
        if (starts_with(s, word))
            return s;
        while (*s && *s != ' ')
            s++;
        if (!*s)
            break;
    }
    return nullptr;
}

u32 efi_type_of(u32 e820_type)
{
    switch (e820_type) {
    case E820_TYPE_RAM:
        return EFI_CONVENTIONAL_MEMORY;
    case E820_TYPE_ACPI:
        return EFI_ACPI_RECLAIM_MEMORY;
    case E820_TYPE_NVS:
        return EFI_ACPI_MEMORY_NVS;
    default:
        return EFI_RESERVED_TYPE;
    }
}

void fake_unaccepted_firmware(const char *own)
{
    const char *opt = find_word(own, "unaccepted=");
    if (!opt)
        return;
    fake_table.version = parse_hex(opt + 11);
    fake_table.unit_size = 0x200000;
    fake_table.phys_base = 0;
    fake_table.size = sizeof(fake_table.bitmap);
    for (u8 &b : fake_table.bitmap)
        b = find_word(own, "unaccepted_set") ? 0xff : 0;
    fake_config.guid = EFI_GUID(0xd5d1de3c, 0x105c, 0x44f9, 0x9e, 0xa9, 0xbc, 0xef, 0x98, 0x12, 0x00, 0x31);
    fake_config.table = (u64)(uptr)&fake_table;
    fake_systab.nr_tables = 1;
    fake_systab.tables = (u64)(uptr)&fake_config;
    for (int i = 0; i < bp.e820_entries; i++) {
        const boot_e820_entry &e = bp.e820_table[i];
        fake_efi_map[i].type = efi_type_of(e.type);
        fake_efi_map[i].phys_addr = e.addr;
        fake_efi_map[i].num_pages = e.size / 4096;
    }
    efi_info &info = bp.efi_info;
    info.efi_loader_signature = LOADER_SIG_EFI64;
    info.efi_systab = (u32)(uptr)&fake_systab;
    info.efi_memdesc_size = sizeof(efi_memory_desc_t);
    info.efi_memdesc_version = 1;
    info.efi_memmap = (u32)(uptr)fake_efi_map;
    info.efi_memmap_size = bp.e820_entries * (u32)sizeof(efi_memory_desc_t);
}

} // namespace

extern "C" void mb_main(u32 magic, const mb_info *mbi)
{
    if (magic != MB_BOOT_MAGIC)
        fail("not started by a multiboot loader");
    // The zero-initialised data, whatever the starter left there, except the
    // stack this routine runs on (which holds what the compiler spills).
    for (char *p = mb_bss_start; p < mb_loader_end; p++)
        if (p < mb_stack_top - MB_STACK_SIZE || p >= mb_stack_top)
            *(volatile char *)p = 0;
    if (!(mbi->flags & MB_INFO_MODS) || mbi->mods_count < 1)
        fail("no image module");
    const char *own = (mbi->flags & MB_INFO_CMDLINE) ? (const char *)mbi->cmdline : "";
    options o = parse_options(own);

    const mb_module *mods = (const mb_module *)mbi->mods_addr;
    const u8 *image = (const u8 *)mods[0].mod_start;
    u32 image_len = mods[0].mod_end - mods[0].mod_start;
    if (image_len < 0x1000 || image[0x1fe] != 0x55 || image[0x1ff] != 0xaa ||
        !starts_with((const char *)image + 0x202, "HdrS"))
        fail("module 0 is not a bootable image");

    // boot_params: zeroed (static), the image's setup header copied.
    copy((u8 *)&bp.hdr, image + 0x1f1, sizeof(setup_header));
    setup_header &h = bp.hdr;
    u32 setup_sects = h.setup_sects ? h.setup_sects : 4;
    u32 pm_offset = (setup_sects + 1) * 512;
    u32 pm_len = h.syssize * 16;
    if (pm_offset + pm_len > image_len)
        fail("image shorter than its header says");

    h.type_of_loader = LOADER_TYPE;
    if (o.init_size)
        h.init_size = o.init_size;
    h.code32_start = o.load;
    if (o.kernel_cmdline) {
        u32 n = 0;
        while (o.kernel_cmdline[n] && n < CMDLINE_LIMIT - 1) {
            cmdline[n] = o.kernel_cmdline[n];
            n++;
        }
        cmdline[n] = 0;
        h.cmd_line_ptr = (u32)(uptr)cmdline;
    }
    if (mbi->mods_count >= 2) {
        h.ramdisk_image = mods[1].mod_start;
        h.ramdisk_size = mods[1].mod_end - mods[1].mod_start;
    }
    fill_e820(mbi);
    if (o.cc_node) {
        cc_blob_node.next = h.setup_data;
        cc_blob_node.type = SETUP_DATA_CC_BLOB;
        cc_blob_node.len = sizeof(u32);
        cc_blob_node.cc_blob_address = o.cc_blob;
        h.setup_data = (u64)(uptr)&cc_blob_node;
        bp.cc_blob_address = o.cc_blob;
    }
    fake_unaccepted_firmware(own);

    // The protected-mode part at the load address. While it runs it uses its
    // own span there (the PE size of image less the setup area) and
    // [output, output + init_size), output being the load address rounded
    // up to kernel_alignment and at least 16 MiB.
    u32 span = *(const u32 *)(image + 0x58 + 0x38) - pm_offset;
    u32 align = h.kernel_alignment;
    u32 output = (o.load + align - 1) & ~(align - 1);
    if (output < 0x1000000)
        output = 0x1000000;
    u32 loader = (u32)(uptr)mb_loader_start;
    u32 loader_len = (u32)(mb_loader_end - mb_loader_start);
    if (overlaps(o.load, span, loader, loader_len) || overlaps(output, h.init_size, loader, loader_len))
        fail("the image's memory overlaps the loader");
    if (mbi->mods_count >= 2 && (overlaps(o.load, span, h.ramdisk_image, h.ramdisk_size) ||
                                 overlaps(output, h.init_size, h.ramdisk_image, h.ramdisk_size)))
        fail("the image's memory overlaps the initrd");
    if (o.poison) {
        for (u32 a = output; a < output + h.init_size; a++)
            *(volatile u8 *)a = 0xa5;
        for (u32 a = o.load + pm_len; a < o.load + span; a++)
            *(volatile u8 *)a = 0xa5;
    }
    copy((u8 *)o.load, image + pm_offset, pm_len);
    if (o.fill_low)
        for (u32 a = LOW_FILL_BASE; a < LOW_FILL_END; a++)
            *(volatile u8 *)a = (u8)(a * 37 + (a >> 8));

    build_identity_map();
    u32 top = (u32)(uptr)tables[0];
    if (o.five_level) {
        if (!o.entry64)
            fail("paging=5 needs entry=64");
        if (!cpu_has_la57())
            fail("paging=5 on a processor without 5-level paging");
        five_level_root[0] = top | 7;
        top = (u32)(uptr)five_level_root;
    }
    if (o.low_tables) {
        if (!o.entry64 || o.fill_low)
            fail("low_tables needs entry=64 and no fill_low");
        if (o.low_hierarchy) {
            u32 gib = o.five_level ? LOW_GIB_TABLE_5 : LOW_FOUR_LEVEL_TABLE;
            copy((u8 *)gib, (const u8 *)tables[1], 4096);
            tables[0][0] = gib | 7;
        }
        if (o.five_level) {
            copy((u8 *)LOW_FOUR_LEVEL_TABLE, (const u8 *)tables[0], 4096);
            five_level_root[0] = LOW_FOUR_LEVEL_TABLE | 7;
        }
        copy((u8 *)LOW_TOP_TABLE, (const u8 *)(uptr)top, 4096);
        top = LOW_TOP_TABLE;
    }
    u32 entry = o.entry64 ? o.load + 0x200 : o.load;
    puts("MB load=");
    puthex(o.load);
    puts(" entry=");
    puts(o.entry64 ? "64" : "32");
    puts(" init_size=");
    puthex(h.init_size);
    puts(" boot_params=");
    puthex((u32)(uptr)&bp);
    puts(" initrd=");
    puthex(h.ramdisk_image);
    putc(',');
    puthex(h.ramdisk_size);
    putc('\n');
    if (o.five_level)
        puts("MB paging=5\n");
    mb_enter(entry, (u32)(uptr)&bp, o.entry64 ? (o.five_level ? 2 : 1) : 0, top, o.dirty);
}
