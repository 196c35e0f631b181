// State of the random placement, in the zero-initialised data: zero when
// the one choice per boot starts.
#include "decompressor/placement/kaslr.h"

mem_range kaslr_avoid_list[KASLR_AVOID_SLOTS];
kaslr_slot_area kaslr_slot_areas[KASLR_MAX_SLOT_AREAS];
u32 kaslr_slot_area_count;
u64 kaslr_slot_total;
u64 kaslr_mem_limit;
int kaslr_memmap_count;
bool kaslr_memmap_overflow;
bool kaslr_gb_pages_armed;
u64 kaslr_gb_pages_reserved;
int immovable_region_count;
