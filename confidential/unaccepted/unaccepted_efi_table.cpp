// The EFI stub's side of unaccepted memory: the bitmap table built from the
// memory map and published before ExitBootServices, and the recording of
// each unaccepted range while the final map is converted afterwards.
#include "cc/unaccepted_memory.h"
#include "confidential/unaccepted/unaccepted_bitmap.h"
#include "decompressor/runtime/string_routines.h"
#include "efi/efi_call.h"
#include "efi/efi_stub_services.h"

#define UNACCEPTED_EFI_MSG_UNKNOWN_VERSION "\x01" "3ERROR: " UNACCEPTED_MSG_UNKNOWN_VERSION
#define UNACCEPTED_EFI_MSG_ALLOCATE "\x01" "3ERROR: Failed to allocate unaccepted memory config table\n"
#define UNACCEPTED_EFI_MSG_INSTALL "\x01" "3ERROR: Failed to install unaccepted memory config table!\n"
#define UNACCEPTED_EFI_MSG_BAD_MAP "\x01" "3ERROR: Unusable memory map for the unaccepted memory table\n"

static constexpr u64 BITMAP_BYTE_COVERAGE = 8ull * EFI_UNACCEPTED_UNIT; // 16 MiB
static constexpr u64 NO_ADDRESS = ~0ull;

static u64 round_down(u64 v, u64 unit) { return v & ~(unit - 1); }

// The span [lo, hi) of the map's unaccepted descriptors; false when a
// descriptor's end lies beyond the 64-bit address space.
static bool unaccepted_span(u64 count, const efi_boot_memory_map *map, u64 *lo, u64 *hi)
{
    for (u64 i = 0; i < count; i++) {
        const efi_memory_desc_t *d = (const efi_memory_desc_t *)(map->descriptors + i * map->desc_size);
        if (d->type != EFI_UNACCEPTED_MEMORY)
            continue;
        u64 bytes, end;
        if (__builtin_mul_overflow(d->num_pages, EFI_PAGE_SIZE, &bytes) ||
            __builtin_add_overflow(d->phys_addr, bytes, &end))
            return false;
        if (d->phys_addr < *lo)
            *lo = d->phys_addr;
        if (end > *hi)
            *hi = end;
    }
    return true;
}

// The header of a table covering [lo, hi) in 2 MiB units; false when its
// coverage does not fit in the address space.
static bool unaccepted_header(u64 lo, u64 hi, efi_unaccepted_memory *header)
{
    u64 base = round_down(lo, EFI_UNACCEPTED_UNIT);
    u64 top = round_down(hi, EFI_UNACCEPTED_UNIT);
    if (top != hi && __builtin_add_overflow(top, (u64)EFI_UNACCEPTED_UNIT, &top))
        return false;
    u64 span = top - base;
    *header = {1, EFI_UNACCEPTED_UNIT, base, span / BITMAP_BYTE_COVERAGE + (span % BITMAP_BYTE_COVERAGE != 0)};
    return unaccepted_table_is_sound(header);
}

// A table the firmware published itself is used unchanged when sound.
static efi_status_t use_firmware_table(u64 address)
{
    efi_unaccepted_memory *table = (efi_unaccepted_memory *)(uptr)address;
    if (unaccepted_table_is_sound(table)) {
        unaccepted_table = table;
        return EFI_SUCCESS;
    }
    efi_log_printf(UNACCEPTED_EFI_MSG_UNKNOWN_VERSION);
    return EFI_UNSUPPORTED;
}

efi_status_t efi_create_unaccepted_table(u64 count, efi_boot_memory_map *map)
{
    unaccepted_table = nullptr;
    efi_guid_t guid = UNACCEPTED_MEMORY_TABLE_GUID;
    u64 existing = efi_find_config_table(guid);
    if (existing)
        return use_firmware_table(existing);

    u64 lo = NO_ADDRESS, hi = 0;
    if (map->desc_size < sizeof(efi_memory_desc_t) || !unaccepted_span(count, map, &lo, &hi)) {
        efi_log_printf(UNACCEPTED_EFI_MSG_BAD_MAP);
        return EFI_INVALID_PARAMETER;
    }
    if (hi == 0)
        return EFI_SUCCESS;
    efi_unaccepted_memory header;
    if (!unaccepted_header(lo, hi, &header)) {
        efi_log_printf(UNACCEPTED_EFI_MSG_BAD_MAP);
        return EFI_INVALID_PARAMETER;
    }

    // Whole words: the image's helpers touch only the bytes that hold the
    // bits in question, but a reader of the published table may go a u64 at
    // a time.
    u64 room = (header.size + sizeof(u64) - 1) & ~(u64)(sizeof(u64) - 1);
    void *buffer = nullptr;
    efi_status_t status = efi_allocate_pool(EFI_ACPI_RECLAIM_MEMORY, sizeof(header) + room, &buffer);
    if (efi_error(status)) {
        efi_log_printf(UNACCEPTED_EFI_MSG_ALLOCATE);
        return status;
    }
    efi_unaccepted_memory *table = (efi_unaccepted_memory *)buffer;
    *table = header;
    memset(table->bitmap, 0, room);

    status = efi_bs_call(EFI_BS_INSTALL_CONFIGURATION_TABLE, &guid, buffer);
    if (efi_error(status)) {
        efi_free_pool(buffer);
        efi_log_printf(UNACCEPTED_EFI_MSG_INSTALL);
        return status;
    }
    unaccepted_table = table;
    return EFI_SUCCESS;
}

void efi_record_unaccepted_range(u64 start, u64 end)
{
    // Nothing to do for an empty range (or one whose end wrapped).
    if (start >= end)
        return;
    efi_unaccepted_memory *t = unaccepted_table;
    if (!t) {
        platform_accept_memory(start, end);
        return;
    }
    u64 unit = t->unit_size;
    u64 base = t->phys_base;
    u64 cover_end = base + unaccepted_table_coverage(t);

    if (end - start < 2 * unit) {
        platform_accept_memory(start, end);
        return;
    }
    if (start % unit) {
        u64 up = round_down(start, unit) + unit;
        platform_accept_memory(start, up);
        start = up;
    }
    if (end % unit) {
        u64 down = round_down(end, unit);
        platform_accept_memory(down, end);
        end = down;
    }
    if (start < base) {
        platform_accept_memory(start, base < end ? base : end);
        start = base;
    }
    if (end < base)
        return;
    if (end > cover_end) {
        u64 from = start > cover_end ? start : cover_end;
        platform_accept_memory(from, end);
        end = from;
    }
    __bitmap_set(t->bitmap, (start - base) / unit, (end - start) / unit);
}
