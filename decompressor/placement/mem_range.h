// One physical range [start, start + size): the record of the placement
// avoid list and of the immovable-region list read from the ACPI SRAT.
#pragma once

#include "lib/types.h"

struct mem_range {
    u64 start;
    u64 size;
};
static_assert(sizeof(mem_range) == 16, "mem_range layout");
