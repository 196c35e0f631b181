// Acceptance of private memory through the TDX module, page by page with
// the largest page that fits at each address.
#include "confidential/tdx/tdx.h"

static constexpr u64 PAGE_4K = 0x1000, PAGE_2M = 0x200000, PAGE_1G = 0x40000000;

static u64 level_size(u32 level) { return level == TDX_PAGE_LEVEL_1G ? PAGE_1G : level == TDX_PAGE_LEVEL_2M ? PAGE_2M : PAGE_4K; }

static bool level_fits(u64 start, u64 left, u32 level)
{
    u64 size = level_size(level);
    return (start & (size - 1)) == 0 && left >= size;
}

static bool accept_page(u64 start, u32 level)
{
    tdx_module_args args = {};
    args.rcx = start | level;
    return __tdcall(TDG_MEM_PAGE_ACCEPT, &args) == 0;
}

// Accepts one page at start, the largest level that fits first and each
// smaller one after a refusal; returns the bytes accepted, 0 when none.
static u64 accept_largest(u64 start, u64 left)
{
    for (int level = TDX_PAGE_LEVEL_1G; level >= (int)TDX_PAGE_LEVEL_4K; level--) {
        if (level_fits(start, left, level) && accept_page(start, level))
            return level_size(level);
    }
    return 0;
}

bool tdx_accept_memory(u64 start, u64 end)
{
    while (start < end) {
        u64 done = accept_largest(start, end - start);
        if (!done)
            return false;
        start += done;
    }
    return true;
}
