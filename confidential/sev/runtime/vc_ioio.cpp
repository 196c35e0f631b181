// Port I/O under #VC: IN, OUT, INS and OUTS, single or with a REP prefix,
// performed by the hypervisor through the boot GHCB. String forms move their
// elements through the GHCB's shared buffer, at most a bufferful per #VC.
#include "confidential/sev/runtime/vc_emulate.h"

#define FLAGS_DF (1ull << 10)

// The port number sits in bits 31:16, so DX = 0x3f8 gives 0x03f80000. The mask keeps the rest of
// RDX out of the bits above.
static u64 port_from_dx(const pt_regs *regs) { return (regs->dx & 0xffff) << IOIO_PORT_SHIFT; }

static bool has_rep_prefix(const insn *in)
{
    for (int i = 0; i < 4; i++) {
        if (in->prefixes.bytes[i] == 0xf2 || in->prefixes.bytes[i] == 0xf3)
            return true;
    }
    return false;
}

static u64 address_size_bit(u8 addr_bytes)
{
    switch (addr_bytes) {
    case 2:
        return IOIO_ADDR_16;
    case 4:
        return IOIO_ADDR_32;
    case 8:
        return IOIO_ADDR_64;
    default:
        return 0;
    }
}

// The result can serve as its own validity test: each accepted opcode adds a data size bit, so
// even OUT to port 0 gives a nonzero value, and 0 is left to mean "not port I/O".
u64 vc_ioio_exit_info(const es_em_ctxt *ctxt)
{
    const insn *in = &ctxt->insn;
    const pt_regs *regs = ctxt->regs;
    if (in->opcode.nbytes != 1)
        return 0;
    u8 op = in->opcode.bytes[0];
    u64 info;
    switch (op) {
    case 0x6c: case 0x6d:
        info = IOIO_TYPE_IN | IOIO_STRING | port_from_dx(regs);
        break;
    case 0x6e: case 0x6f:
        info = IOIO_STRING | IOIO_SEG_DS | port_from_dx(regs);
        break;
    case 0xe4: case 0xe5:
        info = IOIO_TYPE_IN | (u64)in->immediate.bytes[0] << IOIO_PORT_SHIFT;
        break;
    case 0xe6: case 0xe7:
        info = (u64)in->immediate.bytes[0] << IOIO_PORT_SHIFT;
        break;
    case 0xec: case 0xed:
        info = IOIO_TYPE_IN | port_from_dx(regs);
        break;
    case 0xee: case 0xef:
        info = port_from_dx(regs);
        break;
    default:
        return 0;
    }
    // The lowest opcode bit tells the byte form (even) from the word or doubleword form (odd):
    // 0x6c moves bytes, 0x6d two or four. An operand size of 8 also ends up as 32-bit data, since
    // port I/O moves at most four bytes.
    if (!(op & 1))
        info |= IOIO_DATA_8;
    else
        info |= in->opnd_bytes == 2 ? IOIO_DATA_16 : IOIO_DATA_32;
    info |= address_size_bit(in->addr_bytes);
    if (has_rep_prefix(in))
        info |= IOIO_REP;
    return info;
}

// The size flags are bits 4, 5 and 6, so shifted down they read directly as a byte count:
// IOIO_DATA_16 (0x20) gives 2, IOIO_DATA_32 (0x40) gives 4.
static u64 element_size(u64 info) { return (info >> 4) & 7; }

static u64 data_mask(u64 size) { return size == 4 ? 0xffffffffull : (1ull << (8 * size)) - 1; }

// What the processor leaves in RAX after IN: AL and AX replace only their
// own bits, EAX is zero-extended into RAX.
static u64 merge_input(u64 rax, u64 value, u64 size)
{
    if (size == 4)
        return value & 0xffffffffull;
    // With size 2, RAX 0x1122334455667788 and value 0xabcd give 0x112233445566abcd.
    u64 mask = data_mask(size);
    return (rax & ~mask) | (value & mask);
}

static vc_outcome ioio_single(ghcb *g, es_em_ctxt *ctxt, u64 info)
{
    pt_regs *regs = ctxt->regs;
    u64 size = element_size(info);
    bool input = info & IOIO_TYPE_IN;
    // Only the bytes that OUT really writes are handed over; the rest of RAX stays out of the
    // shared page.
    GHCB_SET(g, rax, input ? 0 : regs->ax & data_mask(size));
    if (sev_es_ghcb_hv_call(g, ctxt, GHCB_EXIT_IOIO, info, 0) != ES_OK)
        return VC_FAIL;
    if (input) {
        if (!ghcb_is_valid(g, GHCB_VALID_BIT(rax)))
            return VC_FAIL;
        regs->ax = merge_input(regs->ax, g->rax, size);
    }
    return VC_ADVANCE;
}

// The count register of a REP string instruction is as wide as its address
// size: CX, ECX or RCX.
static u64 count_mask(u8 addr_bytes)
{
    return addr_bytes == 2 ? 0xffffull : addr_bytes == 4 ? 0xffffffffull : ~0ull;
}

static u64 element_address(u64 base, u64 i, u64 size, bool down) { return down ? base - i * size : base + i * size; }

static vc_outcome ioio_string(ghcb *g, es_em_ctxt *ctxt, u64 info)
{
    pt_regs *regs = ctxt->regs;
    u64 size = element_size(info);
    bool input = info & IOIO_TYPE_IN;
    bool rep = info & IOIO_REP;
    bool down = regs->flags & FLAGS_DF;
    u64 cmask = count_mask(ctxt->insn.addr_bytes);
    u64 left = rep ? regs->cx & cmask : 1;
    if (left == 0)
        return VC_ADVANCE; // REP with a zero count moves nothing
    // Counted in elements, not bytes: four-byte elements fit a quarter as often as single bytes.
    u64 capacity = sizeof(g->shared_buffer) / size;
    u64 count = left < capacity ? left : capacity;

    // The buffer holds the elements in transfer order even when DF is set; only the memory side
    // runs downwards. Two-byte elements from 0x1000 then come from 0x1000, 0xffe and 0xffc.
    if (!input) {
        for (u64 i = 0; i < count; i++)
            __builtin_memcpy(g->shared_buffer + i * size,
                             (const void *)(uptr)element_address(regs->si, i, size, down), size);
    }
    GHCB_SET(g, sw_scratch, (u64)(uptr)g->shared_buffer);
    if (sev_es_ghcb_hv_call(g, ctxt, GHCB_EXIT_IOIO, info, count) != ES_OK)
        return VC_FAIL;
    // Guest memory is written only once the call has succeeded.
    if (input) {
        for (u64 i = 0; i < count; i++)
            __builtin_memcpy((void *)(uptr)element_address(regs->di, i, size, down),
                             g->shared_buffer + i * size, size);
    }

    // Pointer and count together record all the progress, because nothing is kept between two
    // #VCs. If the buffer held 500 elements, a count of 1200 would go to 700, 200 and 0, the first
    // two rounds returning VC_REPEAT.
    u64 moved = count * size;
    u64 *pointer = input ? &regs->di : &regs->si;
    *pointer = down ? *pointer - moved : *pointer + moved;
    if (!rep)
        return VC_ADVANCE;
    left -= count;
    regs->cx = (regs->cx & ~cmask) | left;
    return left == 0 ? VC_ADVANCE : VC_REPEAT;
}

vc_outcome vc_handle_ioio(ghcb *g, es_em_ctxt *ctxt)
{
    u64 info = vc_ioio_exit_info(ctxt);
    if (!info)
        return VC_FAIL;
    return (info & IOIO_STRING) ? ioio_string(g, ctxt, info) : ioio_single(g, ctxt, info);
}
