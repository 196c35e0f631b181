// The unaccepted-memory table in use and the check that makes a table usable.
#include "cc/unaccepted_memory.h"

efi_unaccepted_memory *unaccepted_table;

static constexpr u64 SMALLEST_UNIT = 0x1000;

u64 unaccepted_table_coverage(const efi_unaccepted_memory *table)
{
    return table->size * 8 * table->unit_size;
}

bool unaccepted_table_is_sound(const efi_unaccepted_memory *table)
{
    if (table->version != 1)
        return false;
    u64 unit = table->unit_size;
    if (unit < SMALLEST_UNIT || (unit & (unit - 1)) || (table->phys_base & (unit - 1)))
        return false;
    u64 bits, coverage, end;
    if (__builtin_mul_overflow(table->size, 8ull, &bits) || __builtin_mul_overflow(bits, unit, &coverage))
        return false;
    // The walks round up to a whole unit past the coverage's end.
    return !__builtin_add_overflow(table->phys_base, coverage, &end) && !__builtin_add_overflow(end, unit, &end);
}
