// Applies kernel_reloc_table for the chosen virtual address. The table ends
// the decompressed data; read backwards it holds the 32-bit list, the
// inverse 32-bit list and the 64-bit list, each ended by a 0 entry. Every
// target lies in [output, output + reloc_limit], both ends included, and
// every field patched lies wholly inside the output buffer.
//
// Entries and fields are read and written with __builtin_memcpy: they may
// be unaligned and alias anything, and the compiler turns each fixed-size
// copy into one load or store (the image's freestanding flags would
// otherwise make every one a call of the out-of-line memcpy).
#include "decompressor/runtime/early_console.h"
#include "decompressor/unpack/unpack.h"

namespace {

struct reloc_walk {
    u8 *output;
    s64 pos;            // offset of the next entry to read
    u64 limit;          // highest target offset allowed
    u64 buffer_size;    // bytes of the output buffer
};

// The next entry, moving backwards; halts when the walk would leave the
// decompressed data (a table without its three 0 entries).
s32 next_entry(reloc_walk *w)
{
    if (w->pos < 0)
        boot_fatal(UNPACK_MSG_TABLE_OUTSIDE);
    s32 e;
    __builtin_memcpy(&e, w->output + w->pos, 4);
    w->pos -= 4;
    return e;
}

// Target of an entry: output + sign_extend(e) - KERNEL_LINK_VIRT, or null
// when it lies past the limit or a field of width bytes there would leave
// the output buffer.
u8 *field_at(const reloc_walk *w, s32 e, u64 width)
{
    u64 off = (u64)(s64)e - KERNEL_LINK_VIRT;
    if (off > w->limit || off > w->buffer_size || w->buffer_size - off < width)
        return nullptr;
    return w->output + off;
}

} // namespace

void apply_relocations(u8 *output, u64 virt_addr, u32 output_length, u64 reloc_limit, u64 buffer_size)
{
    u64 delta = virt_addr - KERNEL_LOAD_PHYS;
    if (delta == 0)
        return;
    reloc_walk w = {output, (s64)output_length - 4, reloc_limit, buffer_size};

    for (s32 e; (e = next_entry(&w)) != 0;) {
        u8 *t = field_at(&w, e, 4);
        if (!t)
            boot_fatal(UNPACK_MSG_REL32);
        u32 v;
        __builtin_memcpy(&v, t, 4);
        v += (u32)delta;
        __builtin_memcpy(t, &v, 4);
    }
    for (s32 e; (e = next_entry(&w)) != 0;) {
        u8 *t = field_at(&w, e, 4);
        if (!t)
            boot_fatal(UNPACK_MSG_INV32);
        u32 v;
        __builtin_memcpy(&v, t, 4);
        v -= (u32)delta;
        __builtin_memcpy(t, &v, 4);
    }
    for (s32 e; (e = next_entry(&w)) != 0;) {
        u8 *t = field_at(&w, e, 8);
        if (!t)
            boot_fatal(UNPACK_MSG_REL64);
        u64 v;
        __builtin_memcpy(&v, t, 8);
        v += delta;
        __builtin_memcpy(t, &v, 8);
    }
}
