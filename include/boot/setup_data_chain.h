// The setup-data chain of a boot_params block and the memory-table overflow.
//
// Nodes are linked by physical address (hdr.setup_data, then each node's
// next; 0 ends the chain). The image runs identity-mapped, so an address is
// used as a pointer as it stands. The chain comes from loaders and is not
// trusted to end: every walk stops after SETUP_DATA_WALK_LIMIT nodes, so a
// cyclic chain cannot hang the boot. None of these routines allocates.
//
// Implemented in decompressor/runtime/setup_data_chain.cpp and
// decompressor/runtime/e820_overflow.cpp (image-64 and the host library).
#pragma once

#include "boot/bootparam.h"

// No walk visits more nodes than this. Real chains hold a handful of nodes
// (one per PCI option ROM at most adds a few dozen).
#define SETUP_DATA_WALK_LIMIT 1024u

// A bounded walk over the chain:
//     setup_data_walk w;
//     setup_data_walk_begin(&w, bp);
//     while (setup_data *node = setup_data_walk_next(&w)) { ... }
// Nodes of types the caller does not know are simply passed over by the
// caller. After the loop, w.truncated tells whether the walk stopped at the
// bound rather than at the end of the chain.
struct setup_data_walk {
    u64 next;       // physical address of the node next_node() hands out
    u32 visited;    // nodes handed out so far
    bool truncated; // the bound was hit before next reached 0
};

void setup_data_walk_begin(setup_data_walk *walk, const boot_params *bp);
setup_data *setup_data_walk_next(setup_data_walk *walk);

// First node of the given type, or null (bounded like every walk).
setup_data *setup_data_find_type(const boot_params *bp, u32 type);

// Appends node at the tail of bp's chain: node->next = 0; if
// hdr.setup_data is 0 the node's address goes there, otherwise into the
// next of the last node. Returns 0, or -22 when the chain already holds
// SETUP_DATA_WALK_LIMIT nodes or its tail cannot be found within them (a
// cyclic or overlong chain); the chain is then left unchanged, so every chain
// the image builds can be walked whole. Loader nodes keep their place ahead of the image's.
int setup_data_append(boot_params *bp, setup_data *node);

// True when setup_data_append would succeed on bp's chain now.
bool setup_data_chain_has_room(const boot_params *bp);

// The memory table with its overflow node: the first BOOT_E820_SLOTS records
// go into bp->e820_table in order and e820_entries counts them; records 129
// onwards go, in order, into the data of extra (type SETUP_DATA_E820_EXTRA,
// len = 20 x their number), which is appended at the tail of the chain.
// extra_capacity is the number of boot_e820_entry records extra's data can
// hold. With BOOT_E820_SLOTS or fewer records no node is added and extra may
// be null.
//
// A writer fills record n (from 0) through e820_record_slot, which gives
// its place in the table or in extra's data (null when extra cannot hold
// it); a record already written may still be changed there (merged with
// the next one). Once count records are written, e820_store_with_overflow
// sets e820_entries and links extra when it is needed. It returns 0; -12
// when the records that overflow do not fit into extra (or extra is null);
// -22 when the chain's tail could not be found. On failure e820_entries and
// the chain are left unchanged.
boot_e820_entry *e820_record_slot(boot_params *bp, setup_data *extra, u32 extra_capacity, u32 n);
int e820_store_with_overflow(boot_params *bp, u32 count, setup_data *extra, u32 extra_capacity);
