// The opcode attribute tables, built by the compiler from the opcode map of
// opcode_map.h, and the routine that fills the pointer arrays naming them.
#include "confidential/decoder/inat.h"
#include "confidential/decoder/opcode_map.h"
#include "confidential/decoder/opcode_map_build.h"

using namespace opcode_map;

namespace {

constexpr map_tables primary_built = build_map(map_primary);
constexpr map_tables map_0f_built = build_map(map_0f);
constexpr map_tables map_0f38_built = build_map(map_0f38);
constexpr map_tables map_0f3a_built = build_map(map_0f3a);
constexpr map_tables map_4_built = build_map(map_4);
constexpr map_tables map_5_built = build_map(map_5);
constexpr map_tables map_6_built = build_map(map_6);
constexpr map_tables map_7_built = build_map(map_7);
constexpr group_tables groups_built = build_groups(groups);

constexpr bool counts_are(const map_tables &m, int none, int p66, int pf3, int pf2)
{
    return count_nonzero(m.t[0]) == none && count_nonzero(m.t[1]) == p66 &&
           count_nonzero(m.t[2]) == pf3 && count_nonzero(m.t[3]) == pf2;
}

constexpr bool no_variants(const map_tables &m)
{
    return count_nonzero(m.t[1]) == 0 && count_nonzero(m.t[2]) == 0 && count_nonzero(m.t[3]) == 0;
}

// Non-zero entries per table, the check on the generated set.
static_assert(no_variants(primary_built), "the one-byte map has no prefix variants");
static_assert(counts_are(map_0f_built, 222, 126, 34, 34), "0x0F tables");
static_assert(counts_are(map_0f38_built, 213, 202, 50, 26), "0x0F 0x38 tables");
static_assert(counts_are(map_0f3a_built, 75, 72, 2, 1), "0x0F 0x3A tables");
static_assert(counts_are(map_4_built, 83, 49, 5, 17), "map 4 tables");
static_assert(counts_are(map_5_built, 25, 11, 18, 3), "map 5 tables");
static_assert(counts_are(map_6_built, 43, 39, 4, 4), "map 6 tables");
static_assert(counts_are(map_7_built, 1, 0, 1, 1), "map 7 tables (no 0x66 table)");

// Escapes lead only from the one-byte map to 0x0F and from 0x0F to the two
// three-byte maps, so an opcode is at most three bytes; prefix ids live only
// in the one-byte map.
constexpr bool escapes_and_prefixes_well_placed()
{
    const map_tables *others[] = {&map_0f38_built, &map_0f3a_built, &map_4_built,
                                  &map_5_built,    &map_6_built,    &map_7_built};
    for (int op = 0; op < 256; op++) {
        insn_attr_t p = primary_built.t[0].e[op];
        if ((op == 0x0f) != (attr_escape_id(p) == 1) || (attr_escape_id(p) && attr_escape_id(p) != 1))
            return false;
        for (int col = 0; col < INAT_PREFIX_COLUMNS; col++) {
            insn_attr_t e = map_0f_built.t[col].e[op];
            unsigned want = col == 0 && op == 0x38 ? 2 : col == 0 && op == 0x3a ? 3 : 0;
            if (attr_escape_id(e) != want || attr_prefix_id(e))
                return false;
            for (const map_tables *m : others)
                if (attr_escape_id(m->t[col].e[op]) || attr_prefix_id(m->t[col].e[op]))
                    return false;
        }
    }
    return true;
}
static_assert(escapes_and_prefixes_well_placed(), "escape and prefix ids only where they belong");

constexpr int group_table_count(const group_tables &g)
{
    int n = 0;
    for (int id = 0; id < INAT_GROUP_ROWS; id++)
        for (int col = 0; col < INAT_PREFIX_COLUMNS; col++)
            n += g.present[id][col];
    return n;
}
static_assert(group_table_count(groups_built) == 32, "32 group tables");

// The tables themselves, in read-only data.
const map_tables opcode_tables_0f = map_0f_built;
const map_tables opcode_tables_0f38 = map_0f38_built;
const map_tables opcode_tables_0f3a = map_0f3a_built;
const map_tables opcode_tables_map4 = map_4_built;
const map_tables opcode_tables_map5 = map_5_built;
const map_tables opcode_tables_map6 = map_6_built;
const map_tables opcode_tables_map7 = map_7_built;
const group_tables opcode_tables_groups = groups_built;

void fill_row(const insn_attr_t *row[INAT_PREFIX_COLUMNS], const map_tables &m, bool with_66)
{
    row[0] = m.t[0].e;
    row[1] = with_66 ? m.t[1].e : nullptr;
    row[2] = m.t[2].e;
    row[3] = m.t[3].e;
}

}  // namespace

extern "C" {

const insn_attr_t opcode_attr_primary[256] = {
#define E(i) primary_built.t[0].e[i]
#define ROW(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
    ROW(0x00), ROW(0x08), ROW(0x10), ROW(0x18), ROW(0x20), ROW(0x28), ROW(0x30), ROW(0x38),
    ROW(0x40), ROW(0x48), ROW(0x50), ROW(0x58), ROW(0x60), ROW(0x68), ROW(0x70), ROW(0x78),
    ROW(0x80), ROW(0x88), ROW(0x90), ROW(0x98), ROW(0xa0), ROW(0xa8), ROW(0xb0), ROW(0xb8),
    ROW(0xc0), ROW(0xc8), ROW(0xd0), ROW(0xd8), ROW(0xe0), ROW(0xe8), ROW(0xf0), ROW(0xf8),
#undef ROW
#undef E
};

const insn_attr_t *opcode_attr_escape[INAT_ESCAPE_ROWS][INAT_PREFIX_COLUMNS];
const insn_attr_t *opcode_attr_avx[INAT_AVX_ROWS][INAT_PREFIX_COLUMNS];
const insn_attr_t *opcode_attr_group[INAT_GROUP_ROWS][INAT_PREFIX_COLUMNS];

void inat_tables_init(void)
{
    fill_row(opcode_attr_escape[1], opcode_tables_0f, true);
    fill_row(opcode_attr_escape[2], opcode_tables_0f38, true);
    fill_row(opcode_attr_escape[3], opcode_tables_0f3a, true);
    for (int row = 1; row <= 3; row++)
        for (int col = 0; col < INAT_PREFIX_COLUMNS; col++)
            opcode_attr_avx[row][col] = opcode_attr_escape[row][col];
    fill_row(opcode_attr_avx[4], opcode_tables_map4, true);
    fill_row(opcode_attr_avx[5], opcode_tables_map5, true);
    fill_row(opcode_attr_avx[6], opcode_tables_map6, true);
    fill_row(opcode_attr_avx[7], opcode_tables_map7, false);
    for (int id = 0; id < INAT_GROUP_ROWS; id++)
        for (int col = 0; col < INAT_PREFIX_COLUMNS; col++)
            opcode_attr_group[id][col] =
                opcode_tables_groups.present[id][col] ? opcode_tables_groups.g[id][col].e : nullptr;
}

}  // extern "C"
