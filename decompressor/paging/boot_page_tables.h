// The decompressor's identity-mapped page tables on the boot-protocol road:
// set-up, the page-table pool, the first-touch page-fault handler and page
// attribute changes.
//
// Calling contract for the head code: setup_identity_maps(boot_params)
// (standard x86-64 convention, RBX/RBP/R12-R15 preserved) runs in the
// relocated copy after load_boot_idt(); on return CR3 holds boot_top_table,
// which identity-maps the image, boot_params, the command line and every
// setup-data node, and page faults on absent addresses are served from then
// on. Failure is fatal.
#pragma once

#include "arch/pt_regs.h"
#include "decompressor/paging/ident_map.h"
#include "lib/types.h"

struct boot_params;

// Image layout symbols (linker script / head code): the start of the 32-bit
// entry, the 32-page table pool and the last page of the image, which ends
// the image.
extern "C" u8 _head[];
extern "C" u8 boot_page_table_pool[];
extern "C" u8 boot_top_page[];

#define BOOT_PAGE_TABLE_POOL_SIZE 0x20000
#define BOOT_4G_MAP_PAGES 6

struct page_table_allocator {
    u8 *buf;
    u64 size;
    u64 offset;
};

extern x86_mapping_info boot_mapping_info;
// The one allocator instance (bears the record's name).
extern struct page_table_allocator page_table_allocator;
extern u64 *boot_top_table;
// Address bits of an entry; initialised data (0x000fffffffffffff).
extern u64 physical_address_mask;

// The table (or page) that an entry names.
static inline u64 *table_named_by(u64 entry)
{
    return (u64 *)(uptr)(entry & physical_address_mask & ~0xfffULL);
}

#define BOOT_MSG_IDENT_MAP_FAILED "Error: kernel_ident_mapping_init() failed\n"

extern "C" void setup_identity_maps(boot_params *bp);
void *alloc_pgt_page(void *context);
// Fatal on failure.
void map_identity_range(u64 start, u64 end);

// Called by page_fault_entry with the frame and the processor's error code.
extern "C" void boot_page_fault_handler(pt_regs *regs, unsigned long error_code);
BOOT_NORETURN void report_boot_page_fault(const char *message, unsigned long error_code,
                                          u64 address, u64 ip);

// 0 or -12 (no page to split a 2 MiB leaf).
int change_page_attributes(u64 address, u64 set, u64 clear);
int map_page_decrypted(u64 address);
int map_page_encrypted(u64 address);
int map_page_not_present(u64 address);
