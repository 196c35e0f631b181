// Opcode attributes: one 32-bit word per opcode that tells the instruction
// decoder how an instruction continues (prefix, escape, ModRM, immediate,
// group, prefix variants, VEX/EVEX permissions).
#pragma once

#include "lib/types.h"

typedef u32 insn_attr_t;

// Bit fields of insn_attr_t.
#define ATTR_PREFIX_SHIFT 0
#define ATTR_PREFIX_MASK 0x1fu
#define ATTR_ESCAPE_SHIFT 5
#define ATTR_ESCAPE_MASK (3u << ATTR_ESCAPE_SHIFT)
#define ATTR_GROUP_SHIFT 7
#define ATTR_GROUP_MASK (0x1fu << ATTR_GROUP_SHIFT)
#define ATTR_IMM_SHIFT 12
#define ATTR_IMM_MASK (7u << ATTR_IMM_SHIFT)
#define ATTR_MODRM (1u << 15)
#define ATTR_FORCE_64 (1u << 16)
#define ATTR_SECOND_IMM8 (1u << 17)
#define ATTR_MOFFSET (1u << 18)
#define ATTR_HAS_VARIANTS (1u << 19)
#define ATTR_VEX_OK (1u << 20)
#define ATTR_VEX_ONLY (1u << 21)
#define ATTR_EVEX_ONLY (1u << 22)
#define ATTR_MARK23 (1u << 23)
#define ATTR_EVEX_SCALABLE (1u << 25)

// Prefix ids (ATTR_PREFIX_MASK field).
#define PREFIX_ID_OPND 1
#define PREFIX_ID_REP 2
#define PREFIX_ID_REPNE 3
#define PREFIX_ID_LOCK 4
#define PREFIX_ID_CS 5
#define PREFIX_ID_DS 6
#define PREFIX_ID_ES 7
#define PREFIX_ID_FS 8
#define PREFIX_ID_GS 9
#define PREFIX_ID_SS 10
#define PREFIX_ID_ADDR 11
#define PREFIX_ID_REX 12
#define PREFIX_ID_VEX2 13
#define PREFIX_ID_VEX3 14
#define PREFIX_ID_EVEX 15
#define PREFIX_ID_REX2 16
#define PREFIX_ID_LEGACY_MAX 11

// Immediate kinds (ATTR_IMM_MASK field).
#define IMM_NONE 0
#define IMM_BYTE 1
#define IMM_WORD 2
#define IMM_DWORD 3
#define IMM_QWORD 4
#define IMM_PTR 5
#define IMM_VWORD32 6
#define IMM_VWORD 7

#define INAT_ESCAPE_ROWS 4
#define INAT_GROUP_ROWS 32
#define INAT_AVX_ROWS 32
#define INAT_PREFIX_COLUMNS 4

static constexpr inline unsigned attr_prefix_id(insn_attr_t a) { return a & ATTR_PREFIX_MASK; }
static constexpr inline unsigned attr_escape_id(insn_attr_t a) { return (a & ATTR_ESCAPE_MASK) >> ATTR_ESCAPE_SHIFT; }
static constexpr inline unsigned attr_group_id(insn_attr_t a) { return (a & ATTR_GROUP_MASK) >> ATTR_GROUP_SHIFT; }
static constexpr inline unsigned attr_imm_kind(insn_attr_t a) { return (a & ATTR_IMM_MASK) >> ATTR_IMM_SHIFT; }
static constexpr inline bool attr_is_legacy_prefix(insn_attr_t a)
{
    unsigned id = attr_prefix_id(a);
    return id >= 1 && id <= PREFIX_ID_LEGACY_MAX;
}

extern "C" {
// The one-byte table, fixed in the image's read-only data.
extern const insn_attr_t opcode_attr_primary[256];

// Pointer arrays naming the other tables; null until inat_tables_init().
// Column: last-prefix id (0 none, 1 0x66, 2 0xF3, 3 0xF2).
extern const insn_attr_t *opcode_attr_escape[INAT_ESCAPE_ROWS][INAT_PREFIX_COLUMNS];
extern const insn_attr_t *opcode_attr_avx[INAT_AVX_ROWS][INAT_PREFIX_COLUMNS];
extern const insn_attr_t *opcode_attr_group[INAT_GROUP_ROWS][INAT_PREFIX_COLUMNS];

// Fills the three pointer arrays with the addresses of the tables. Run once
// before the first decode (the image carries no relocations, so the arrays
// cannot be initialised statically).
void inat_tables_init(void);

insn_attr_t inat_get_opcode_attribute(u8 opcode);
int inat_get_last_prefix_id(u8 prefix);
insn_attr_t inat_get_escape_attribute(u8 opcode, int last_prefix_id, insn_attr_t escape_attr);
insn_attr_t inat_get_group_attribute(u8 modrm, int last_prefix_id, insn_attr_t group_attr);
insn_attr_t inat_get_avx_attribute(u8 opcode, u8 map, u8 pp);
}
