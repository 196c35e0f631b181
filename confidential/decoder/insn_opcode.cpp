// Opcode decoding through escapes, VEX/EVEX maps and REX2, then ModRM with
// group resolution, and the SIB byte.
#include "confidential/decoder/insn.h"
#include "confidential/decoder/insn_read.h"

namespace {

int opcode_under_vex(insn *in, u8 op)
{
    u8 pp = insn_vex_pp(in);
    insn_attr_t attr = inat_get_avx_attribute(op, insn_vex_map(in), pp);
    in->attr = attr;
    if ((attr & ATTR_EVEX_SCALABLE) && !insn_vex_w(in) && pp == PREFIX_ID_OPND)
        in->opnd_bytes = 2;
    bool refused = ((attr & ATTR_EVEX_ONLY) && !insn_is_evex(in)) ||
                   (!(attr & ATTR_VEX_OK) && !attr_group_id(attr));
    if (refused) {
        in->attr = 0;
        return INSN_ERR_INVALID;
    }
    return 0;
}

int opcode_through_escapes(insn *in, u8 op)
{
    int lpid = insn_last_prefix_id(in);
    insn_attr_t attr = opcode_attr_primary[op];
    while (attr_escape_id(attr)) {
        if (!insn_avail(in, 0))
            return INSN_ERR_NODATA;
        u8 b = insn_peek(in, 0);
        in->next_byte++;
        in->opcode.bytes[in->opcode.nbytes++] = b;
        attr = inat_get_escape_attribute(b, lpid, attr);
    }
    if (attr & (ATTR_VEX_ONLY | ATTR_EVEX_ONLY)) {
        in->attr = 0;
        return INSN_ERR_INVALID;
    }
    in->attr = attr;
    return 0;
}

}  // namespace

extern "C" {

int insn_get_opcode(insn *in)
{
    if (in->opcode.got)
        return 0;
    int err = insn_get_prefixes(in);
    if (err)
        return err;
    if (!insn_avail(in, 0))
        return INSN_ERR_NODATA;
    u8 op = insn_peek(in, 0);
    in->next_byte++;
    in->opcode.bytes[0] = op;
    in->opcode.nbytes = 1;

    if (insn_has_vex(in)) {
        err = opcode_under_vex(in, op);
    } else if (insn_has_rex2(in)) {
        // REX2.M selects the 0x0F map; no escape byte follows.
        if (in->rex_prefix.bytes[1] & 0x80)
            in->attr = inat_get_escape_attribute(op, insn_last_prefix_id(in),
                                                 opcode_attr_primary[0x0f]);
        else
            in->attr = opcode_attr_primary[op];
    } else {
        err = opcode_through_escapes(in, op);
    }
    if (err)
        return err;
    in->opcode.got = 1;
    return 0;
}

int insn_get_modrm(insn *in)
{
    if (in->modrm.got)
        return 0;
    int err = insn_get_opcode(in);
    if (err)
        return err;
    if (in->attr & ATTR_MODRM) {
        if (!insn_avail(in, 0))
            return INSN_ERR_NODATA;
        u8 modrm = insn_peek(in, 0);
        in->next_byte++;
        in->modrm.value = modrm;
        in->modrm.nbytes = 1;
        if (attr_group_id(in->attr)) {
            in->attr = inat_get_group_attribute(modrm, insn_last_prefix_id(in), in->attr);
            if (insn_has_vex(in) && !(in->attr & ATTR_VEX_OK)) {
                in->attr = 0;
                return INSN_ERR_INVALID;
            }
        }
    }
    if (in->x86_64 && (in->attr & ATTR_FORCE_64))
        in->opnd_bytes = 8;
    in->modrm.got = 1;
    return 0;
}

bool insn_rip_relative(insn *in)
{
    if (!in->x86_64)
        return false;
    if (insn_get_modrm(in))
        return false;
    return in->modrm.nbytes && (in->modrm.bytes[0] & 0xc7) == 0x05;
}

int insn_get_sib(insn *in)
{
    if (in->sib.got)
        return 0;
    int err = insn_get_modrm(in);
    if (err)
        return err;
    if (in->modrm.nbytes && in->addr_bytes != 2 && insn_modrm_mod(in) != 3 &&
        insn_modrm_rm(in) == 4) {
        if (!insn_avail(in, 0))
            return INSN_ERR_NODATA;
        in->sib.value = insn_peek(in, 0);
        in->sib.nbytes = 1;
        in->next_byte++;
    }
    in->sib.got = 1;
    return 0;
}

}  // extern "C"
