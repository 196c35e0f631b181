// Fuzzes what comes from the firmware: an unaccepted-memory table (header
// and bitmap) with ranges accepted and recorded through it, and a memory map
// from which the stub builds its own table and then records every
// unaccepted descriptor. Every acceptance is logged; the checks:
//   - a table is used only when its check passes, and then no walk reads or
//     writes outside its bitmap (AddressSanitizer: every table lies in heap
//     memory of exactly its 24 + size bytes, so a bitmap that ends inside a
//     word is seen) nor divides by zero;
//   - accept_memory accepts exactly the still-unaccepted units that meet the
//     range, unit-aligned and each once, clears exactly their bits and
//     leaves every other bit;
//   - recording a range splits it, without gap or overlap, into what is
//     accepted at once and whole units marked in the bitmap.
// Input: byte 0 selects the mode (even: table, odd: memory map).
//   table mode: 24 header bytes, then a byte n of bitmap length (bytes), n
//     bitmap bytes, then 17-byte operations (kind byte, start, length).
//   map mode: a stride byte (8 times its low 3 bits, plus 40 when bit 3 is
//     set: firmware strides are whole 8-byte words), then
//     descriptors of type byte, start (8 bytes), pages (8 bytes).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "cc/cc_seams.h"
#include "cc/unaccepted_memory.h"
#include "confidential/unaccepted/unaccepted_bitmap.h"
#include "efi-stub/efi_stub.h"

namespace {

std::vector<std::pair<u64, u64>> g_accepted;

struct reader {
    const u8 *p;
    size_t n;
    bool take(void *out, size_t len)
    {
        if (n < len)
            return false;
        memcpy(out, p, len);
        p += len;
        n -= len;
        return true;
    }
};

bool bit(const void *map, u64 n) { return (((const u8 *)map)[n / 8] >> (n % 8)) & 1; }

// The accepted pieces and marked units of one recording tile [start, end).
void check_tiling(u64 start, u64 end, const efi_unaccepted_memory *t, const u8 *before)
{
    std::vector<std::pair<u64, u64>> pieces = g_accepted;
    u64 nbits = t ? t->size * 8 : 0;
    for (u64 n = 0; n < nbits; n++) {
        bool now = bit(t->bitmap, n), was = bit(before, n);
        if (was && !now)
            abort(); // recording cleared a bit
        if (now && !was)
            pieces.push_back({t->phys_base + n * t->unit_size, t->phys_base + (n + 1) * t->unit_size});
    }
    if (start >= end) {
        if (!pieces.empty())
            abort();
        return;
    }
    std::sort(pieces.begin(), pieces.end());
    u64 at = start;
    for (auto &piece : pieces) {
        if (piece.first != at || piece.second <= piece.first)
            abort(); // gap, overlap or empty piece
        at = piece.second;
    }
    if (at != end)
        abort();
}

// Each recording starts from a clear bitmap, so that every unit it marks
// shows (descriptors and fuzzed bitmaps may overlap what is recorded).
void record(efi_unaccepted_memory *t, u64 start, u64 end)
{
    if (t)
        memset(t->bitmap, 0, t->size);
    std::vector<u8> before(t ? t->size : 0);
    if (!before.empty())
        memcpy(before.data(), t->bitmap, before.size());
    g_accepted.clear();
    unaccepted_table = t;
    efi_record_unaccepted_range(start, end);
    check_tiling(start, end, t, before.data());
}

void accept(efi_unaccepted_memory *t, u64 start, u64 size)
{
    if (start + size < start)
        return; // the driver's destination never wraps
    const u8 *bytes = (const u8 *)t->bitmap;
    std::vector<u8> before(bytes, bytes + t->size);
    before.push_back(0); // never empty
    g_accepted.clear();
    unaccepted_table = t;
    accept_memory(start, size);
    u64 unit = t->unit_size, base = t->phys_base, nbits = t->size * 8;
    u64 end = start + size;
    std::vector<std::pair<u64, u64>> expected;
    for (u64 n = 0; n < nbits; n++) {
        u64 lo = base + n * unit, hi = lo + unit;
        bool meets = lo < end && start < hi && end > base;
        if (bit(before.data(), n) && meets) {
            if (bit(t->bitmap, n))
                abort(); // accepted unit still marked
            if (!expected.empty() && expected.back().second == lo)
                expected.back().second = hi;
            else
                expected.push_back({lo, hi});
        } else if (bit(t->bitmap, n) != bit(before.data(), n)) {
            abort(); // a bit outside the range changed
        }
    }
    // Runs may be split where the walk's window ends, never merged.
    std::vector<std::pair<u64, u64>> got = g_accepted;
    u64 covered = 0, want = 0;
    for (auto &g : got) {
        if ((g.first - base) % unit || (g.second - base) % unit || g.second <= g.first)
            abort();
        covered += g.second - g.first;
    }
    for (auto &e : expected)
        want += e.second - e.first;
    if (covered != want)
        abort();
    for (auto &g : got) {
        bool inside = false;
        for (auto &e : expected)
            inside |= g.first >= e.first && g.second <= e.second;
        if (!inside)
            abort();
    }
}

void table_mode(reader r)
{
    efi_unaccepted_memory header;
    u8 len = 0;
    u8 input[255];
    if (!r.take(&header, sizeof(header)) || !r.take(&len, 1) || !r.take(input, len))
        return;
    if (!unaccepted_table_is_sound(&header) || header.size > len)
        return; // refused, or a bitmap longer than the memory behind it
    // Exactly the table's bytes, so that any access past its bitmap shows.
    std::vector<u8> storage(sizeof(header) + header.size);
    efi_unaccepted_memory *t = (efi_unaccepted_memory *)storage.data();
    memcpy(t, &header, sizeof(header));
    memcpy(storage.data() + sizeof(header), input, header.size);
    while (r.n >= 17) {
        u8 kind;
        u64 a, b;
        r.take(&kind, 1);
        r.take(&a, 8);
        r.take(&b, 8);
        if (kind & 1)
            record(t, a, b);
        else
            accept(t, a, b);
    }
}

u64 g_installed;

__attribute__((ms_abi)) efi_status_t fake_install(efi_guid_t *, void *table)
{
    g_installed = (u64)(uptr)table;
    return EFI_SUCCESS;
}

u64 g_boot_services[64];
efi_system_table_64_t g_system_table;

void map_mode(reader r)
{
    u8 stride_byte;
    if (!r.take(&stride_byte, 1))
        return;
    u64 stride = 8 * (stride_byte & 7) + ((stride_byte & 8) ? 40 : 0);
    std::vector<u8> raw;
    u64 count = 0;
    while (r.n >= 17 && count < 64) {
        efi_memory_desc_t d{};
        u8 type;
        r.take(&type, 1);
        r.take(&d.phys_addr, 8);
        r.take(&d.num_pages, 8);
        d.type = type % 16;
        size_t at = raw.size();
        raw.resize(at + std::max<u64>(stride, sizeof(d)));
        memcpy(raw.data() + at, &d, sizeof(d));
        raw.resize(at + stride);
        count++;
    }
    raw.resize(raw.size() + sizeof(efi_memory_desc_t)); // a short stride's last record
    std::vector<u64> buffer((sizeof(efi_boot_memory_map) + raw.size()) / 8 + 1, 0);
    efi_boot_memory_map *map = (efi_boot_memory_map *)buffer.data();
    map->desc_size = stride;
    map->map_size = count * stride;
    memcpy(map->descriptors, raw.data(), raw.size());

    g_installed = 0;
    unaccepted_table = nullptr;
    efi_status_t st = efi_create_unaccepted_table(count, map);
    efi_unaccepted_memory *t = unaccepted_table;
    if (efi_error(st)) {
        if (t)
            abort();
        return;
    }
    if (t && (u64)(uptr)t != g_installed)
        abort();
    for (u64 i = 0; i < count && stride >= sizeof(efi_memory_desc_t); i++) {
        const efi_memory_desc_t *d = (const efi_memory_desc_t *)(map->descriptors + i * stride);
        if (d->type != EFI_UNACCEPTED_MEMORY)
            continue;
        u64 start = d->phys_addr, end = start + d->num_pages * EFI_PAGE_SIZE;
        if (start == end)
            continue; // an empty descriptor needs no table
        if (!t || start < t->phys_base || end > t->phys_base + unaccepted_table_coverage(t))
            abort(); // a created table covers every unaccepted descriptor
        record(t, start, end);
    }
    free(t);
}

} // namespace

// What the walks call and what the table builder takes from the stub.
void platform_accept_memory(u64 start, u64 end) { g_accepted.push_back({start, end}); }

extern "C" {
u8 efi_is_native_64bit = 1;
void *efi_system_table = &g_system_table;
u64 efi32_firmware_call(u64, u64, u64, u64, u64, u64, u64, u64, u64) { abort(); }
}

u64 efi_find_config_table(const efi_guid_t &) { return 0; }

// A firmware with 4 KiB of pool to spare.
efi_status_t efi_allocate_pool(u32, u64 size, void **buffer)
{
    if (size > 0x1000)
        return EFI_OUT_OF_RESOURCES;
    *buffer = malloc(size);
    return EFI_SUCCESS;
}

void efi_free_pool(void *buffer) { free(buffer); }

int efi_log_printf(const char *, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_system_table.boottime = (u64)(uptr)g_boot_services;
    g_boot_services[(24 + 8 * EFI_BS_INSTALL_CONFIGURATION_TABLE) / 8] = (u64)(uptr)&fake_install;
    if (!size)
        return 0;
    reader r{data + 1, size - 1};
    if (data[0] & 1)
        map_mode(r);
    else
        table_mode(r);
    unaccepted_table = nullptr;
    return 0;
}
