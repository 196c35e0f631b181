// Bounded walks over the setup-data chain and appending at its tail.
#include "boot/setup_data_chain.h"

void setup_data_walk_begin(setup_data_walk *walk, const boot_params *bp)
{
    walk->next = bp->hdr.setup_data;
    walk->visited = 0;
    walk->truncated = false;
}

setup_data *setup_data_walk_next(setup_data_walk *walk)
{
    if (walk->next == 0)
        return nullptr;
    if (walk->visited >= SETUP_DATA_WALK_LIMIT) {
        walk->truncated = true;
        return nullptr;
    }
    setup_data *node = (setup_data *)(uptr)walk->next;
    walk->visited++;
    walk->next = node->next;
    return node;
}

setup_data *setup_data_find_type(const boot_params *bp, u32 type)
{
    setup_data_walk walk;
    setup_data_walk_begin(&walk, bp);
    while (setup_data *node = setup_data_walk_next(&walk)) {
        if (node->type == type)
            return node;
    }
    return nullptr;
}

namespace {

// The last node of the chain, or null for an empty chain; false when the
// chain has no room for one more node within the walk bound.
bool find_tail(const boot_params *bp, setup_data **tail)
{
    setup_data_walk walk;
    *tail = nullptr;
    setup_data_walk_begin(&walk, bp);
    while (setup_data *n = setup_data_walk_next(&walk))
        *tail = n;
    return !walk.truncated && walk.visited < SETUP_DATA_WALK_LIMIT;
}

} // namespace

bool setup_data_chain_has_room(const boot_params *bp)
{
    setup_data *tail;
    return find_tail(bp, &tail);
}

int setup_data_append(boot_params *bp, setup_data *node)
{
    setup_data *tail;
    if (!find_tail(bp, &tail))
        return -22;
    node->next = 0;
    if (tail)
        tail->next = (u64)(uptr)node;
    else
        bp->hdr.setup_data = (u64)(uptr)node;
    return 0;
}
