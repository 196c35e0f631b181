// Attribute look-ups: one-byte opcodes, last-prefix ids, escaped opcodes,
// group members and VEX/EVEX opcodes.
#include "confidential/decoder/inat.h"

extern "C" {

insn_attr_t inat_get_opcode_attribute(u8 opcode)
{
    return opcode_attr_primary[opcode];
}

int inat_get_last_prefix_id(u8 prefix)
{
    unsigned id = attr_prefix_id(opcode_attr_primary[prefix]);
    return id <= PREFIX_ID_REPNE ? (int)id : 0;
}

insn_attr_t inat_get_escape_attribute(u8 opcode, int last_prefix_id, insn_attr_t escape_attr)
{
    unsigned row = attr_escape_id(escape_attr);
    const insn_attr_t *table = opcode_attr_escape[row][0];
    if (!table)
        return 0;
    insn_attr_t attr = table[opcode];
    if ((attr & ATTR_HAS_VARIANTS) && last_prefix_id > 0 && last_prefix_id < INAT_PREFIX_COLUMNS) {
        table = opcode_attr_escape[row][last_prefix_id];
        attr = table ? table[opcode] : 0;
    }
    return attr;
}

insn_attr_t inat_get_group_attribute(u8 modrm, int last_prefix_id, insn_attr_t group_attr)
{
    unsigned id = attr_group_id(group_attr);
    insn_attr_t common = group_attr & ~ATTR_GROUP_MASK;
    unsigned reg = (modrm >> 3) & 7;
    const insn_attr_t *table = opcode_attr_group[id][0];
    if (!table)
        return common;
    insn_attr_t entry = table[reg];
    if ((entry & ATTR_HAS_VARIANTS) && last_prefix_id > 0 && last_prefix_id < INAT_PREFIX_COLUMNS) {
        table = opcode_attr_group[id][last_prefix_id];
        if (!table)
            return common;
        entry = table[reg];
    }
    return common | entry;
}

insn_attr_t inat_get_avx_attribute(u8 opcode, u8 map, u8 pp)
{
    if (map >= INAT_AVX_ROWS || pp >= INAT_PREFIX_COLUMNS)
        return 0;
    const insn_attr_t *table = opcode_attr_avx[map][0];
    if (!table)
        return 0;
    insn_attr_t attr = table[opcode];
    if (!attr_group_id(attr) && pp) {
        table = opcode_attr_avx[map][pp];
        attr = table ? table[opcode] : 0;
    }
    return attr;
}

}  // extern "C"
