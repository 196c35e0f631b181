// Constants of the head code, shared by the assembly entries and C++: the
// boot_params offsets it reads, its descriptor selectors and the values it
// loads into control registers and page tables.
#pragma once

// boot_params offsets (the published block; include/boot/bootparam.h).
#define BP_SCRATCH_END 0x1e8        // end of boot_params.scratch (+0x1e4, 4 bytes)
#define BP_KERNEL_ALIGNMENT 0x230   // hdr.kernel_alignment
#define BP_INIT_SIZE 0x260          // hdr.init_size

// head_gdt selectors.
#define HEAD_CODE32_SELECTOR 0x08
#define HEAD_CODE64_SELECTOR 0x10
#define HEAD_DATA_SELECTOR 0x18
#define HEAD_TSS_SELECTOR 0x20
#define HEAD_GDT_LIMIT 0x2f

// The kernel proper's link-time physical address: the floor of output.
#define KERNEL_LOAD_PHYS 0x1000000

#define CR4_PAE 0x20
#define CR4_KEEP_MASK 0x1060        // LA57, MCE, PAE
#define CR0_LONG_MODE_VALUE 0x80050033 // PG, AM, WP, NE, ET, MP, PE
#define MSR_EFER 0xc0000080
#define EFER_LME_BIT 8

// The 32-bit entry's 4 GiB identity map: pages of boot_page_table_pool.
#ifndef BOOT_4G_MAP_PAGES
#define BOOT_4G_MAP_PAGES 6
#endif
#define PTE_TABLE_4G 0x7            // present, writable, user
#define PTE_LEAF_4G 0x183           // present, writable, 2 MiB page, global

#define HEAD_STACK_SIZE 0x4000
#define BOOT_PAGE_TABLE_POOL_PAGES 32
