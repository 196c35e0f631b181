// Prefix decoding: the emulation prefix, legacy prefixes with their slots and
// size toggles, REX and REX2, VEX2/VEX3/EVEX.
#include "confidential/decoder/insn.h"
#include "confidential/decoder/insn_read.h"

namespace {

const u8 emulate_prefix_xen[INSN_EMULATE_PREFIX_SIZE] = {0x0f, 0x0b, 'x', 'e', 'n'};
const u8 emulate_prefix_kvm[INSN_EMULATE_PREFIX_SIZE] = {0x0f, 0x0b, 'k', 'v', 'm'};

bool at_bytes(const insn *in, const u8 *pattern, int n)
{
    if (!insn_avail(in, n - 1))
        return false;
    for (int i = 0; i < n; i++)
        if (in->next_byte[i] != pattern[i])
            return false;
    return true;
}

void take_emulate_prefix(insn *in)
{
    if (at_bytes(in, emulate_prefix_xen, INSN_EMULATE_PREFIX_SIZE) ||
        at_bytes(in, emulate_prefix_kvm, INSN_EMULATE_PREFIX_SIZE)) {
        in->emulate_prefix_size = INSN_EMULATE_PREFIX_SIZE;
        in->next_byte += INSN_EMULATE_PREFIX_SIZE;
    }
}

// Legacy prefixes: at most four distinct ones are stored, in order of first
// appearance; a fifth distinct one is left to be the opcode.
int take_legacy_prefixes(insn *in)
{
    insn_field *p = &in->prefixes;
    int count = 0;
    u8 last = 0;
    if (!insn_avail(in, 0))
        return INSN_ERR_NODATA;
    u8 b = insn_peek(in, 0);
    while (attr_is_legacy_prefix(opcode_attr_primary[b])) {
        bool stored = false;
        for (int i = 0; i < count; i++)
            if (p->bytes[i] == b)
                stored = true;
        if (!stored) {
            if (count == 4)
                break;
            p->bytes[count++] = b;
            unsigned id = attr_prefix_id(opcode_attr_primary[b]);
            if (id == PREFIX_ID_ADDR)
                in->addr_bytes ^= in->x86_64 ? 12 : 6;
            else if (id == PREFIX_ID_OPND)
                in->opnd_bytes ^= 6;
        }
        p->nbytes++;
        in->next_byte++;
        last = b;
        if (!insn_avail(in, 0))
            return INSN_ERR_NODATA;
        b = insn_peek(in, 0);
    }
    // Slot 3 holds the last prefix met.
    if (last && last != p->bytes[3]) {
        if (p->bytes[3])
            for (int i = 0; i < count; i++)
                if (p->bytes[i] == last)
                    p->bytes[i] = p->bytes[3];
        p->bytes[3] = last;
    }
    return 0;
}

// REX or REX2 (64-bit mode). Returns 1 when a REX2 ended prefix decoding.
int take_rex(insn *in)
{
    if (!insn_avail(in, 0))
        return INSN_ERR_NODATA;
    u8 b = insn_peek(in, 0);
    unsigned id = attr_prefix_id(opcode_attr_primary[b]);
    if (id == PREFIX_ID_REX) {
        in->rex_prefix.value = b;
        in->rex_prefix.nbytes = 1;
        in->next_byte++;
        if (b & 8)
            in->opnd_bytes = 8;
    } else if (id == PREFIX_ID_REX2) {
        if (!insn_avail(in, 1))
            return INSN_ERR_NODATA;
        u8 payload = insn_peek(in, 1);
        in->rex_prefix.bytes[0] = b;
        in->rex_prefix.bytes[1] = payload;
        in->rex_prefix.nbytes = 2;
        in->next_byte += 2;
        if (payload & 8)
            in->opnd_bytes = 8;
        return 1;
    }
    return 0;
}

int take_vex(insn *in)
{
    if (!insn_avail(in, 0))
        return INSN_ERR_NODATA;
    u8 b = insn_peek(in, 0);
    unsigned id = attr_prefix_id(opcode_attr_primary[b]);
    if (id != PREFIX_ID_VEX2 && id != PREFIX_ID_VEX3 && id != PREFIX_ID_EVEX)
        return 0;
    if (!insn_avail(in, 1))
        return INSN_ERR_NODATA;
    u8 b2 = insn_peek(in, 1);
    // In 32-bit mode these bytes are LDS, LES or BOUND unless ModRM.mod = 3.
    if (!in->x86_64 && (b2 & 0xc0) != 0xc0)
        return 0;
    insn_field *v = &in->vex_prefix;
    v->bytes[0] = b;
    v->bytes[1] = b2;
    if (id == PREFIX_ID_VEX2) {
        v->bytes[2] = b2 & 0x7f;
        v->nbytes = 2;
        in->next_byte += 2;
        return 0;
    }
    // VEX3 (3 bytes) or EVEX (4 bytes): W is bit 7 of the third byte.
    int n = id == PREFIX_ID_EVEX ? 4 : 3;
    if (!insn_avail(in, n - 1))
        return INSN_ERR_NODATA;
    for (int i = 2; i < n; i++)
        v->bytes[i] = insn_peek(in, i);
    v->nbytes = (u8)n;
    in->next_byte += n;
    if (in->x86_64 && (v->bytes[2] & 0x80))
        in->opnd_bytes = 8;
    return 0;
}

}  // namespace

extern "C" {

int insn_get_prefixes(insn *in)
{
    if (in->prefixes.got)
        return 0;
    take_emulate_prefix(in);
    int err = take_legacy_prefixes(in);
    if (err)
        return err;
    if (in->x86_64) {
        err = take_rex(in);
        if (err < 0)
            return err;
        if (err == 1) {
            // Nothing but the opcode may follow REX2.
            in->rex_prefix.got = 1;
            in->vex_prefix.got = 1;
            in->prefixes.got = 1;
            return 0;
        }
    }
    in->rex_prefix.got = 1;
    err = take_vex(in);
    if (err)
        return err;
    in->vex_prefix.got = 1;
    in->prefixes.got = 1;
    return 0;
}

u8 insn_vex_map(const insn *in)
{
    const insn_field *v = &in->vex_prefix;
    if (v->nbytes == 2)
        return 1;
    if (v->nbytes == 3)
        return v->bytes[1] & 0x1f;
    if (v->nbytes == 4)
        return v->bytes[1] & 0x07;
    return 0;
}

u8 insn_vex_pp(const insn *in)
{
    const insn_field *v = &in->vex_prefix;
    if (v->nbytes == 2)
        return v->bytes[1] & 3;
    return v->bytes[2] & 3;
}

u8 insn_vex_w(const insn *in)
{
    return in->vex_prefix.nbytes ? (u8)(in->vex_prefix.bytes[2] >> 7) : 0;
}

int insn_last_prefix_id(const insn *in)
{
    if (insn_has_vex(in))
        return insn_vex_pp(in);
    if (in->prefixes.bytes[3])
        return inat_get_last_prefix_id(in->prefixes.bytes[3]);
    return 0;
}

}  // extern "C"
