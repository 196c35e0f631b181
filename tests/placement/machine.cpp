/*
 * Gives the placement tests a fake computer made of host memory, scripted hardware replies and the
 * decompressor's own globals. A machine owns one arena, and its constructor takes the boot_params
 * block from there before reset() brings the globals and device hooks to a known state. The
 * setters then fill that block or hang further arena blocks off it, so they must run after
 * reset(), which would wipe their work. Port writes flow back into the serial string, and halts()
 * turns the endless halt loop into a return value.
 */
#include "machine.h"

#include <sys/mman.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot/setup_data_chain.h"
#include "decompressor/placement/acpi.h"
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/boot_heap.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/placement/kaslr.h"
#include "boot/placement_seams.h"
#include "decompressor/runtime/port_io.h"
#include "fakes/fake_cpu.h"

low_arena::low_arena(size_t size) : size_(size)
{
    // On x86-64, MAP_32BIT places the mapping in the low 2 GiB, so the (u32)pa(...) casts below
    // lose no address bits.
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
                   -1, 0);
    if (p == MAP_FAILED) {
        perror("mmap(MAP_32BIT)");
        abort();
    }
    base_ = (uint8_t *)p;
}

low_arena::~low_arena() { munmap(base_, size_); }

void *low_arena::alloc(size_t size, size_t align)
{
    // Rounds up to align, which must be a power of two: with used_ = 5 and align = 16, (5 + 15) &
    // ~15 gives 16.
    size_t at = (used_ + align - 1) & ~(align - 1);
    if (at + size > size_)
        abort();
    used_ = at + size;
    memset(base_ + at, 0, size);
    return base_ + at;
}

scripted_random &the_random()
{
    static scripted_random r;
    return r;
}

// The boot random number, scripted: the tests choose the values.
u64 kaslr_get_random_long(const char *purpose)
{
    scripted_random &r = the_random();
    r.purposes.emplace_back(purpose);
    // A script that has run out yields 0, but the purpose has already been recorded, so tests can
    // still check who asked.
    if (r.next >= r.values.size())
        return 0;
    return r.values[r.next++];
}

// The EFI stub's option, which these tests do not link: soft-reserved
// memory is honoured, as without "efi=nosoftreserve".
bool __efi_soft_reserve_enabled(void) { return true; }

// Shared by successive machines and kept after each is destroyed; reset() allocates it once and
// zeroes it on later calls.
static uint8_t *g_low_memory;

machine::machine()
{
    bp = arena.make<boot_params>();
    reset();
}

void machine::reset()
{
    fake_cpu_reset();
    serial.clear();
    the_random() = scripted_random{};

    memset(kaslr_avoid_list, 0, sizeof(kaslr_avoid_list));
    memset(kaslr_slot_areas, 0, sizeof(kaslr_slot_areas));
    kaslr_slot_area_count = 0;
    kaslr_slot_total = 0;
    kaslr_mem_limit = 0;
    kaslr_memmap_count = 0;
    kaslr_memmap_overflow = false;
    kaslr_gb_pages_armed = false;
    kaslr_gb_pages_reserved = 0;
    immovable_region_count = 0;
    memset(immovable_regions, 0, sizeof(immovable_regions));
    boot_heap_start = boot_heap_end = boot_heap_next = 0;
    boot_heap_live = 0;

    if (!g_low_memory)
        g_low_memory = (uint8_t *)calloc(1, 0x110000);
    memset(g_low_memory, 0, 0x110000);
    host_low_memory = g_low_memory;

    // The block is cleared in place. The arena is not rewound, so the cases of a table-driven test
    // share its 32 MiB.
    memset(bp, 0, sizeof(*bp));
    active_boot_params = bp;

    vga_text_memory = nullptr;
    vga_columns = vga_lines = 0;
    vga_crtc_port = 0;
    port_io_use_defaults();
    early_serial_base = 0x3f8;
    fake_cpu &cpu = the_fake_cpu();
    // Port 0x3fd is COM1's line status register (0x3f8 + 5), and 0x20 reports an empty transmit
    // register, so a wait before sending ends at once.
    cpu.on_in = [](uint16_t port, int) -> uint32_t { return port == 0x3fd ? 0x20 : 0xff; };
    cpu.on_out = [this](uint16_t port, uint32_t value, int width) {
        if (port == 0x3f8 && width == 1 && value != '\r')
            serial.push_back((char)value);
    };
}

machine::~machine()
{
    fake_cpu &cpu = the_fake_cpu();
    // The output hook captures this, and bp lies in the arena that is unmapped after this body, so
    // both references are dropped here.
    cpu.on_out = nullptr;
    cpu.on_in = nullptr;
    active_boot_params = nullptr;
    early_serial_base = 0;
}

void machine::set_cmdline(const std::string &line)
{
    char *p = (char *)arena.alloc(line.size() + 1);
    memcpy(p, line.c_str(), line.size() + 1);
    bp->hdr.cmd_line_ptr = (u32)pa(p);
    bp->ext_cmd_line_ptr = 0;
}

void machine::add_e820(uint64_t addr, uint64_t size, uint32_t type)
{
    boot_e820_entry &e = bp->e820_table[bp->e820_entries++];
    e.addr = addr;
    e.size = size;
    e.type = type;
}

setup_data *machine::add_setup_data(uint32_t type, uint32_t len)
{
    setup_data *node = (setup_data *)arena.alloc(sizeof(setup_data) + len);
    node->type = type;
    node->len = len;
    if (setup_data_append(bp, node) != 0)
        abort();
    return node;
}

void machine::set_efi_signature(const char *signature)
{
    memcpy(&bp->efi_info.efi_loader_signature, signature, 4);
}

void machine::set_efi_map(const char *signature, const std::vector<efi_memory_desc_t> &descs,
                          uint32_t desc_size)
{
    set_efi_signature(signature);
    // The spare descriptor keeps the last full-struct copy inside the block even when desc_size is
    // smaller than the struct.
    uint8_t *map = (uint8_t *)arena.alloc(descs.size() * desc_size + sizeof(efi_memory_desc_t));
    for (size_t i = 0; i < descs.size(); i++)
        memcpy(map + i * desc_size, &descs[i], sizeof(efi_memory_desc_t));
    bp->efi_info.efi_memmap = (u32)pa(map);
    bp->efi_info.efi_memmap_hi = 0;
    bp->efi_info.efi_memdesc_size = desc_size;
    bp->efi_info.efi_memmap_size = (u32)(descs.size() * desc_size);
}

void machine::setup_heap()
{
    boot_heap_start = (u64)(uintptr_t)boot_heap_area;
    boot_heap_end = boot_heap_start + BOOT_HEAP_SIZE;
}

bool halts(const std::function<void()> &fn)
{
    halt_trap &trap = the_halt_trap();
    // setjmp returns 0 on the first pass; a jump back from the halt path makes it nonzero. That
    // jump skips destructors of objects still alive inside fn.
    if (setjmp(trap.env)) {
        trap.armed = false;
        return true;
    }
    trap.armed = true;
    fn();
    trap.armed = false;
    return false;
}

std::string warning(const std::string &message) { return "\n\n" + message + "\n\n"; }
std::string fatal(const std::string &message) { return warning(message) + " -- System halted"; }
