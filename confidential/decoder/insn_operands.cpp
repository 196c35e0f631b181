// Displacement, immediates and memory offsets, the total length, and the
// whole-instruction entry points.
#include "confidential/decoder/insn.h"
#include "confidential/decoder/insn_read.h"

namespace {

int displacement_size(const insn *in)
{
    if (!in->modrm.nbytes)
        return 0;
    u8 mod = insn_modrm_mod(in), rm = insn_modrm_rm(in);
    if (mod == 3)
        return 0;
    if (mod == 1)
        return 1;
    if (in->addr_bytes == 2)
        return (mod == 2 || (mod == 0 && rm == 6)) ? 2 : 0;
    u8 base = in->sib.nbytes ? (u8)(in->sib.bytes[0] & 7) : 0;
    if (mod == 2 || (mod == 0 && rm == 5) || (mod == 0 && base == 5))
        return 4;
    return 0;
}

// An 8-byte value: low half in the first field, high half in the second.
int read_halves(insn *in)
{
    int err = insn_read_field(in, &in->immediate1, 4);
    if (err)
        return err;
    err = insn_read_field(in, &in->immediate2, 4);
    if (err)
        return err;
    in->immediate2.got = 1;
    return 0;
}

int read_sized(insn *in, int size)
{
    if (size == 8)
        return read_halves(in);
    if (size == 2 || size == 4)
        return insn_read_field(in, &in->immediate1, size);
    return INSN_ERR_NODATA;
}

int read_far_pointer(insn *in)
{
    if (in->opnd_bytes != 2 && in->opnd_bytes != 4)
        return INSN_ERR_NODATA;
    int err = insn_read_field(in, &in->immediate1, in->opnd_bytes);
    if (err)
        return err;
    err = insn_read_field(in, &in->immediate2, 2);
    if (err)
        return err;
    in->immediate2.value &= 0xffff;  // the selector is zero-extended
    return 0;
}

int read_immediates(insn *in)
{
    insn_attr_t attr = in->attr;
    if (attr & ATTR_MOFFSET)
        return read_sized(in, in->addr_bytes);
    int err = 0;
    switch (attr_imm_kind(attr)) {
    case IMM_NONE:
        break;
    case IMM_BYTE:
        err = insn_read_field(in, &in->immediate1, 1);
        break;
    case IMM_WORD:
        err = insn_read_field(in, &in->immediate1, 2);
        break;
    case IMM_DWORD:
        err = insn_read_field(in, &in->immediate1, 4);
        break;
    case IMM_QWORD:
        err = read_halves(in);
        break;
    case IMM_PTR:
        err = read_far_pointer(in);
        in->immediate2.got = 1;
        break;
    case IMM_VWORD32:
        err = insn_read_field(in, &in->immediate1, in->opnd_bytes == 2 ? 2 : 4);
        break;
    case IMM_VWORD:
        err = read_sized(in, in->opnd_bytes);
        in->immediate2.got = 1;
        break;
    }
    if (err)
        return err;
    if (attr & ATTR_SECOND_IMM8) {
        err = insn_read_field(in, &in->immediate2, 1);
        if (err)
            return err;
        in->immediate2.got = 1;
    }
    return 0;
}

}  // namespace

extern "C" {

void insn_init(insn *in, const void *kaddr, int buf_len, int x86_64)
{
    u8 *raw = (u8 *)in;
    for (usize i = 0; i < sizeof(*in); i++)
        raw[i] = 0;
    if (buf_len < 0)
        buf_len = 0;
    if (buf_len > INSN_MAX_LENGTH)
        buf_len = INSN_MAX_LENGTH;
    in->kaddr = (const u8 *)kaddr;
    in->next_byte = in->kaddr;
    in->end_kaddr = in->kaddr + buf_len;
    in->x86_64 = x86_64 ? 1 : 0;
    in->opnd_bytes = 4;
    in->addr_bytes = x86_64 ? 8 : 4;
}

int insn_get_displacement(insn *in)
{
    if (in->displacement.got)
        return 0;
    int err = insn_get_sib(in);
    if (err)
        return err;
    int size = displacement_size(in);
    if (size) {
        err = insn_read_field(in, &in->displacement, size);
        if (err)
            return err;
    }
    in->displacement.got = 1;
    return 0;
}

int insn_get_immediate(insn *in)
{
    if (in->immediate.got)
        return 0;
    int err = insn_get_displacement(in);
    if (err)
        return err;
    err = read_immediates(in);
    if (err)
        return err;
    in->immediate.got = 1;
    return 0;
}

int insn_get_length(insn *in)
{
    if (in->length)
        return 0;
    int err = insn_get_immediate(in);
    if (err)
        return err;
    in->length = (u8)(in->next_byte - in->kaddr);
    return 0;
}

int insn_decode(insn *in, const void *kaddr, int buf_len, enum insn_mode mode)
{
    insn_init(in, kaddr, buf_len, mode == INSN_MODE_64 || mode == INSN_MODE_KERN);
    int err = insn_get_length(in);
    if (err)
        return err;
    bool complete = in->opcode.got && in->modrm.got && in->sib.got && in->displacement.got &&
                    in->immediate.got;
    return complete ? 0 : INSN_ERR_INVALID;
}

}  // extern "C"
