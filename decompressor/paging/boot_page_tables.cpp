// Set-up of the decompressor's identity map and the pool its tables come
// from.
#include "decompressor/paging/boot_page_tables.h"

#include "arch/primitives.h"
#include "boot/setup_data_chain.h"
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/cmdline_search.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/paging/paging_geometry.h"
#include "cc/sev_paging_seams.h"

// Zero-initialised: filled once per boot by setup_identity_maps.
x86_mapping_info boot_mapping_info;
struct page_table_allocator page_table_allocator;
u64 *boot_top_table;

// Initialised data: travels with the image when the head code moves it.
u64 physical_address_mask = 0x000fffffffffffffULL;

void *alloc_pgt_page(void *context)
{
    struct page_table_allocator *pool = (struct page_table_allocator *)context;
    if (pool->offset >= pool->size)
        return nullptr;
    void *page = pool->buf + pool->offset;
    pool->offset += 4096;
    return page;
}

void map_identity_range(u64 start, u64 end)
{
    start &= ~(PMD_SIZE - 1);
    u64 rounded = (end + PMD_SIZE - 1) & ~(PMD_SIZE - 1);
    if (rounded < end) // the last block of the address space
        rounded = ~(PMD_SIZE - 1);
    if (start >= rounded)
        return;
    if (kernel_ident_mapping_init(&boot_mapping_info, boot_top_table, start, rounded))
        boot_fatal(BOOT_MSG_IDENT_MAP_FAILED);
}

static void fill_mapping_info(void)
{
    boot_mapping_info.alloc_pgt_page = alloc_pgt_page;
    boot_mapping_info.free_pgt_page = nullptr;
    boot_mapping_info.context = &page_table_allocator;
    boot_mapping_info.offset = 0;
    boot_mapping_info.direct_gbpages = false;
    physical_address_mask &= ~encryption_mask;
    boot_mapping_info.kernpg_flag = encryption_mask | BOOT_TABLE_FLAGS;
    boot_mapping_info.page_flag = encryption_mask | BOOT_LEAF_FLAGS;
    page_table_allocator.offset = 0;
}

// Keeps the 4 GiB map of the 32-bit head when it is live (its six tables
// occupy the start of the pool), otherwise starts a new, empty top table.
static void choose_pool_and_top_table(void)
{
    u64 *top = table_named_by(prim_read_cr3());
    u64 *compared = top;
    if (pgtable_l5_enabled)
        compared = table_named_by(top[0]);

    if ((u8 *)compared == boot_page_table_pool) {
        page_table_allocator.buf = boot_page_table_pool + BOOT_4G_MAP_PAGES * 4096;
        page_table_allocator.size = BOOT_PAGE_TABLE_POOL_SIZE - BOOT_4G_MAP_PAGES * 4096;
        __builtin_memset(page_table_allocator.buf, 0, page_table_allocator.size);
        boot_top_table = top;
        return;
    }
    page_table_allocator.buf = boot_page_table_pool;
    page_table_allocator.size = BOOT_PAGE_TABLE_POOL_SIZE;
    __builtin_memset(page_table_allocator.buf, 0, page_table_allocator.size);
    boot_top_table = (u64 *)alloc_pgt_page(&page_table_allocator);
}

static void map_setup_data_nodes(const boot_params *bp)
{
    setup_data_walk walk;
    setup_data_walk_begin(&walk, bp);
    while (setup_data *node = setup_data_walk_next(&walk)) {
        u64 start = (u64)(uptr)node;
        map_identity_range(start, start + sizeof(setup_data) + node->len);
    }
}

extern "C" void setup_identity_maps(boot_params *bp)
{
    fill_mapping_info();
    choose_pool_and_top_table();

    // What the code needs to run on the new table: the image (code, data,
    // stack, the tables themselves), boot_params and the command line. The
    // loader's table maps all three, so none of this faults.
    map_identity_range((u64)(uptr)_head, (u64)(uptr)(boot_top_page + 4096));
    active_boot_params = bp;
    map_identity_range((u64)(uptr)bp, (u64)(uptr)bp + 4096);
    u64 cmdline = boot_cmdline_address();
    map_identity_range(cmdline, cmdline + 2048);

    // Load the new table before reading anything the loader did not promise
    // to map: a page fault always extends boot_top_table, so a fault taken
    // while CR3 still held the loader's table would repeat for ever.
    sev_map_cc_blob_and_verify((u64)(uptr)boot_top_table);
    prim_write_cr3((u64)(uptr)boot_top_table);

    // Setup-data nodes lie wherever the loader put them; reading them may
    // fault, which now maps the block into the live table.
    map_setup_data_nodes(bp);

    snp_enforce_features();
}
