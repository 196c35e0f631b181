// The x86 instruction decoder: decodes one instruction held in a buffer,
// part by part (prefixes, opcode, ModRM, SIB, displacement, immediates), in
// 32-bit or 64-bit mode, from the attribute tables of inat.h.
#pragma once

#include "confidential/decoder/inat.h"
#include "lib/types.h"

#define INSN_MAX_LENGTH 15
#define INSN_EMULATE_PREFIX_SIZE 5

// Results: 0, or one of these.
#define INSN_ERR_NODATA (-61)   // the instruction runs past end_kaddr
#define INSN_ERR_INVALID (-22)  // an encoding the tables refuse, or a part missing

enum insn_mode {
    INSN_MODE_32 = 0,
    INSN_MODE_64 = 1,
    INSN_MODE_KERN = 2,  // the mode of the running code: 64-bit here
    INSN_NUM_MODES = 3,
};

struct insn_field {
    union {
        int value;
        u8 bytes[4];
    };
    u8 got;     // 1 once the part has been decoded, even when absent
    u8 nbytes;  // bytes of the part present, 0 when absent
};
static_assert(sizeof(insn_field) == 8, "insn_field layout");

struct insn {
    insn_field prefixes;    // legacy prefixes; bytes[3] is the last one met
    insn_field rex_prefix;  // REX (1 byte) or REX2 (0xD5 and its payload)
    insn_field vex_prefix;  // VEX2/VEX3/EVEX: first byte, then the payload
    insn_field opcode;      // escapes included
    insn_field modrm;
    insn_field sib;
    insn_field displacement;
    union {
        insn_field immediate;
        insn_field moffset1;
        insn_field immediate1;
    };
    union {
        insn_field moffset2;
        insn_field immediate2;
    };
    int emulate_prefix_size;
    insn_attr_t attr;
    u8 opnd_bytes;
    u8 addr_bytes;
    u8 length;
    u8 x86_64;
    const u8 *kaddr;
    const u8 *end_kaddr;
    const u8 *next_byte;
};
static_assert(BOOT_OFFSET_OF(insn, immediate) == 56, "insn layout");
static_assert(BOOT_OFFSET_OF(insn, emulate_prefix_size) == 72, "insn layout");
static_assert(BOOT_OFFSET_OF(insn, attr) == 76, "insn layout");
static_assert(BOOT_OFFSET_OF(insn, opnd_bytes) == 80, "insn layout");
#if __SIZEOF_POINTER__ == 8
static_assert(BOOT_OFFSET_OF(insn, kaddr) == 88, "insn layout");
static_assert(sizeof(insn) == 112, "insn layout");
#endif

extern "C" {
void insn_init(insn *in, const void *kaddr, int buf_len, int x86_64);
int insn_get_prefixes(insn *in);
int insn_get_opcode(insn *in);
int insn_get_modrm(insn *in);
int insn_get_sib(insn *in);
int insn_get_displacement(insn *in);
int insn_get_immediate(insn *in);
int insn_get_length(insn *in);
bool insn_rip_relative(insn *in);
int insn_decode(insn *in, const void *kaddr, int buf_len, enum insn_mode mode);

// Derived prefix values.
int insn_last_prefix_id(const insn *in);
u8 insn_vex_map(const insn *in);
u8 insn_vex_pp(const insn *in);
u8 insn_vex_w(const insn *in);
}

static inline bool insn_is_evex(const insn *in)
{
    return in->vex_prefix.nbytes == 4;
}
static inline bool insn_has_vex(const insn *in)
{
    return in->vex_prefix.nbytes != 0;
}
static inline bool insn_has_rex2(const insn *in)
{
    return in->rex_prefix.nbytes == 2;
}
static inline u8 insn_modrm_mod(const insn *in)
{
    return (u8)(in->modrm.bytes[0] >> 6);
}
static inline u8 insn_modrm_reg(const insn *in)
{
    return (u8)((in->modrm.bytes[0] >> 3) & 7);
}
static inline u8 insn_modrm_rm(const insn *in)
{
    return (u8)(in->modrm.bytes[0] & 7);
}
