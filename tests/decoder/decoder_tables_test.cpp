// Attribute tables against an independent transcription of the published
// grids (the one-byte table and the group tables), the per-table counts of
// non-zero entries, the telling rows, and the look-up rules.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "confidential/decoder/inat.h"

namespace {

// The grid notation: Pn En Gn In M F S O V X XO EO N, or 0.
insn_attr_t grid_cell(const std::string &cell)
{
    std::istringstream in(cell);
    std::string t;
    insn_attr_t a = 0;
    while (in >> t) {
        if (t == "0")
            continue;
        if (t == "M")
            a |= ATTR_MODRM;
        else if (t == "F")
            a |= ATTR_FORCE_64;
        else if (t == "S")
            a |= ATTR_SECOND_IMM8;
        else if (t == "O")
            a |= ATTR_MOFFSET;
        else if (t == "V")
            a |= ATTR_HAS_VARIANTS;
        else if (t == "X")
            a |= ATTR_VEX_OK;
        else if (t == "XO")
            a |= ATTR_VEX_ONLY;
        else if (t == "EO")
            a |= ATTR_EVEX_ONLY;
        else if (t == "N")
            a |= 1u << 23;
        else if (t[0] == 'P')
            a |= (insn_attr_t)std::stoi(t.substr(1));
        else if (t[0] == 'E')
            a |= (insn_attr_t)std::stoi(t.substr(1)) << 5;
        else if (t[0] == 'G')
            a |= (insn_attr_t)std::stoi(t.substr(1)) << 7;
        else if (t[0] == 'I')
            a |= (insn_attr_t)std::stoi(t.substr(1)) << 12;
        else
            ADD_FAILURE() << "bad grid token " << t;
    }
    return a;
}

// The one-byte table, row by row as published (8 cells a row, '|' between).
const char *const primary_grid[32] = {
    "M|M|M|M|I1|I6|0|0",
    "M|M|M|M|I1|I6|0|E1",
    "M|M|M|M|I1|I6|0|0",
    "M|M|M|M|I1|I6|0|0",
    "M|M|M|M|I1|I6|P7|0",
    "M|M|M|M|I1|I6|P5|0",
    "M|M|M|M|I1|I6|P10|0",
    "M|M|M|M|I1|I6|P6|0",
    "P12|P12|P12|P12|P12|P12|P12|P12",
    "P12|P12|P12|P12|P12|P12|P12|P12",
    "F|F|F|F|F|F|F|F",
    "F|F|F|F|F|F|F|F",
    "0|0|P15 M|M|P8|P9|P1|P11",
    "I6|I6 M|I1 F|I1 M|0|0|0|0",
    "I1 N|I1 N|I1 N|I1 N|I1 N|I1 N|I1 N|I1 N",
    "I1 N|I1 N|I1 N|I1 N|I1 N|I1 N|I1 N|I1 N",
    "G1 I1 M|G1 I6 M|G1 I1 M|G1 I1 M|M|M|M|M",
    "M|M|M|M|M|M|M|G2 M F",
    "0|0|0|0|0|0|0|0",
    "0|0|I5|0|F|F|0|0",
    "O N|O N|O N|O N|N|N|N|N",
    "I1 N|I6 N|N|N|N|N|N|N",
    "I1|I1|I1|I1|I1|I1|I1|I1",
    "I7|I7|I7|I7|I7|I7|I7|I7",
    "G3 I1 M|G3 I1 M|I2 F|0|P14 M|P13 M|G4 I1 M|G5 I6 M",
    "I2 S|F|I2|0|0|I1|0|0",
    "G3 M|G3 M|G3 M|G3 M|I1|P16 I1|0|0",
    "M|M|M|M|M|M|M|M",
    "I1 F|I1 F|I1 F|I1 F|I1 N|I1 N|I1 N|I1 N",
    "I6 F|I6 F|I5|I1 F|N|N|N|N",
    "P4|0|P3|P2|0|0|G6 M|G7 M",
    "0|0|0|0|0|0|G8 M|G9 M",
};

struct group_row {
    int group;
    int column;  // last-prefix id
    const char *cells;
};

// The group tables as published: only the groups and columns that exist.
const group_row group_grid[] = {
    {4, 0, "I1 M|0|0|0|0|0|0|I1"},
    {5, 0, "I6 M|0|0|0|0|0|0|I6"},
    {6, 0, "I1 M|I1 M|M|M|M|M|M|M"},
    {7, 0, "I6 M|I6 M|M|M|M|M|M|M"},
    {8, 0, "M|M|0|0|0|0|0|0"},
    {9, 0, "M|M|M F|M|M F|M|M F|0"},
    {10, 0, "M|M|M|M|M|M|V|0"},
    {10, 3, "0|0|0|0|0|0|M|0"},
    {11, 0, "M|M|M|M|M|V|M|M"},
    {11, 2, "0|0|0|0|0|M|0|0"},
    {13, 0, "M|M|M|M|0|0|0|0"},
    {14, 0, "M|0|0|0|0|0|0|0"},
    {15, 0, "0|V|0|0|0|0|0|0"},
    {15, 2, "0|M|0|0|0|0|0|0"},
    {16, 0, "0|0|I1 M V|0|I1 M V|0|I1 M V|0"},
    {16, 1, "0|0|I1 M X|0|I1 M X|0|I1 M X|0"},
    {17, 0, "V|V|I1 M V|0|I1 M V|0|I1 M V|0"},
    {17, 1, "I1 M X EO|I1 M X EO|I1 M X|0|I1 M X|0|I1 M X|0"},
    {18, 0, "0|0|I1 M V|V|0|0|I1 M V|V"},
    {18, 1, "0|0|I1 M X|I1 M X|0|0|I1 M X|I1 M X"},
    {21, 0, "V|V|M V X|M V X|V|V|V|0"},
    {21, 1, "0|0|0|0|0|0|M|0"},
    {21, 2, "M|M|M|M|M|M|M|0"},
    {21, 3, "0|0|0|0|0|0|M|0"},
    {24, 0, "0|M|0|0|0|0|M V|M V"},
    {24, 1, "0|0|0|0|0|0|M|0"},
    {24, 2, "0|0|0|0|0|0|M|M"},
    {25, 0, "0|V|V|0|0|V|V|0"},
    {25, 1, "0|M X EO|M X EO|0|0|M X EO|M X EO|0"},
    {26, 0, "0|V|V|0|0|V|V|0"},
    {26, 1, "0|M X EO|M X EO|0|0|M X EO|M X EO|0"},
    {27, 0, "0|M X XO|M X XO|M X XO|0|0|0|0"},
};

std::vector<std::string> cells_of(const char *row)
{
    std::vector<std::string> out;
    std::string s(row), cur;
    for (char c : s) {
        if (c == '|') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

class DecoderTables : public ::testing::Test {
protected:
    void SetUp() override { inat_tables_init(); }

    static int nonzero(const insn_attr_t *t)
    {
        int n = 0;
        for (int i = 0; i < 256; i++)
            n += t[i] != 0;
        return n;
    }
};

TEST_F(DecoderTables, PrimaryTableEqualsThePublishedGrid)
{
    for (int row = 0; row < 32; row++) {
        auto cells = cells_of(primary_grid[row]);
        ASSERT_EQ(cells.size(), 8u) << "row " << row;
        for (int col = 0; col < 8; col++) {
            int op = row * 8 + col;
            EXPECT_EQ(opcode_attr_primary[op], grid_cell(cells[col]))
                << "opcode 0x" << std::hex << op << " (" << cells[col] << ")";
            EXPECT_EQ(inat_get_opcode_attribute((u8)op), opcode_attr_primary[op]);
        }
    }
}

TEST_F(DecoderTables, GroupTablesEqualThePublishedGrid)
{
    bool listed[INAT_GROUP_ROWS][INAT_PREFIX_COLUMNS] = {};
    for (const group_row &g : group_grid) {
        listed[g.group][g.column] = true;
        const insn_attr_t *t = opcode_attr_group[g.group][g.column];
        ASSERT_NE(t, nullptr) << "group " << g.group << " column " << g.column;
        auto cells = cells_of(g.cells);
        ASSERT_EQ(cells.size(), 8u);
        for (int reg = 0; reg < 8; reg++)
            EXPECT_EQ(t[reg], grid_cell(cells[reg]))
                << "group " << g.group << " column " << g.column << " /" << reg;
    }
    // Every other group row and column is null: 32 tables in all.
    int tables = 0;
    for (int id = 0; id < INAT_GROUP_ROWS; id++)
        for (int col = 0; col < INAT_PREFIX_COLUMNS; col++) {
            if (!listed[id][col])
                EXPECT_EQ(opcode_attr_group[id][col], nullptr) << "group " << id << " column " << col;
            tables += opcode_attr_group[id][col] != nullptr;
        }
    EXPECT_EQ(tables, 32);
}

struct table_count {
    const char *name;
    int avx_row;
    int counts[4];  // none, 66, F3, F2; -1: no table
};

TEST_F(DecoderTables, NonZeroEntriesPerTableMatchThePublishedCounts)
{
    const table_count expected[] = {
        {"0x0F", 1, {222, 126, 34, 34}},   {"0x0F 0x38", 2, {213, 202, 50, 26}},
        {"0x0F 0x3A", 3, {75, 72, 2, 1}},  {"map 4", 4, {83, 49, 5, 17}},
        {"map 5", 5, {25, 11, 18, 3}},     {"map 6", 6, {43, 39, 4, 4}},
        {"map 7", 7, {1, -1, 1, 1}},
    };
    for (const table_count &c : expected)
        for (int col = 0; col < 4; col++) {
            const insn_attr_t *t = opcode_attr_avx[c.avx_row][col];
            if (c.counts[col] < 0) {
                EXPECT_EQ(t, nullptr) << c.name << " column " << col;
                continue;
            }
            ASSERT_NE(t, nullptr) << c.name << " column " << col;
            EXPECT_EQ(nonzero(t), c.counts[col]) << c.name << " column " << col;
        }
}

TEST_F(DecoderTables, PointerArraysNameTheTablesAsLaidOut)
{
    for (int col = 0; col < 4; col++) {
        EXPECT_EQ(opcode_attr_escape[0][col], nullptr);
        for (int row = 1; row <= 3; row++) {
            EXPECT_NE(opcode_attr_escape[row][col], nullptr);
            EXPECT_EQ(opcode_attr_avx[row][col], opcode_attr_escape[row][col]);
        }
        EXPECT_EQ(opcode_attr_avx[0][col], nullptr);
        for (int row = 8; row < INAT_AVX_ROWS; row++)
            EXPECT_EQ(opcode_attr_avx[row][col], nullptr);
    }
    // 27 distinct opcode tables.
    std::set<const insn_attr_t *> tables;
    for (int row = 1; row < 8; row++)
        for (int col = 0; col < 4; col++)
            if (opcode_attr_avx[row][col])
                tables.insert(opcode_attr_avx[row][col]);
    EXPECT_EQ(tables.size(), 27u);
}

struct telling_entry {
    int row, col, op;
    const char *attr;
};

TEST_F(DecoderTables, TellingRowsOfTheEscapeAndMapTables)
{
    const telling_entry rows[] = {
        {1, 0, 0x38, "E2"},       {1, 0, 0x3a, "E3"},       {1, 0, 0x80, "I6 F"},
        {1, 0, 0x8f, "I6 F"},     {1, 0, 0xa0, "F"},        {1, 0, 0xa1, "F"},
        {1, 0, 0xa8, "F"},        {1, 0, 0xa9, "F"},        {1, 0, 0x10, "M V X"},
        {1, 1, 0x10, "M X"},      {1, 2, 0x10, "M X"},      {1, 3, 0x10, "M X"},
        {1, 0, 0xba, "G23 I1 M"}, {1, 0, 0x00, "G10 M"},    {1, 0, 0x01, "G11 M"},
        {1, 0, 0xc7, "G24 M"},    {1, 0, 0x30, "N"},        {1, 0, 0x35, "N"},
        {1, 0, 0x37, "N"},        {1, 0, 0x36, "0"},        {1, 0, 0x05, "0"},
        {1, 0, 0x0b, "0"},        {1, 0, 0xa2, "0"},        {7, 0, 0xf8, "V"},
        {7, 2, 0xf8, "I3 M X"},   {7, 3, 0xf8, "I3 M X"},
    };
    for (const telling_entry &e : rows)
        EXPECT_EQ(opcode_attr_avx[e.row][e.col][e.op], grid_cell(e.attr))
            << "map " << e.row << " column " << e.col << " opcode 0x" << std::hex << e.op;
    // Map 7 defines nothing but 0xF8.
    for (int col : {0, 2, 3})
        EXPECT_EQ(nonzero(opcode_attr_avx[7][col]), 1);
    // Map 4's scalable entries lie in its base and 0x66 tables.
    for (int op : {0x01, 0x03, 0x09, 0x0b})
        for (int col : {0, 1}) {
            insn_attr_t a = opcode_attr_avx[4][col][op];
            EXPECT_EQ(a & ~ATTR_HAS_VARIANTS,
                      ATTR_MODRM | ATTR_VEX_OK | ATTR_EVEX_ONLY | ATTR_EVEX_SCALABLE)
                << "map 4 opcode " << op << " column " << col;
        }
    for (int col = 0; col < 4; col++)
        for (int op = 0; op < 256; op++)
            if (col > 1 && opcode_attr_avx[4][col])
                EXPECT_FALSE(opcode_attr_avx[4][col][op] & ATTR_EVEX_SCALABLE) << op;
    // Bit 24 and bits 26-31 are set nowhere; bit 23 only on its opcodes.
    for (int row = 1; row < 8; row++)
        for (int col = 0; col < 4; col++)
            if (const insn_attr_t *t = opcode_attr_avx[row][col])
                for (int op = 0; op < 256; op++) {
                    EXPECT_EQ(t[op] & 0xfd000000u, 0u);
                    bool n = row == 1 && col == 0 && ((op >= 0x30 && op <= 0x35) || op == 0x37);
                    EXPECT_EQ((t[op] >> 23) & 1, n ? 1u : 0u) << row << " " << col << " " << op;
                }
}

TEST_F(DecoderTables, LookupRules)
{
    // Last-prefix ids: only 0x66, 0xF3 and 0xF2 select variants.
    EXPECT_EQ(inat_get_last_prefix_id(0x66), 1);
    EXPECT_EQ(inat_get_last_prefix_id(0xf3), 2);
    EXPECT_EQ(inat_get_last_prefix_id(0xf2), 3);
    for (int b : {0xf0, 0x2e, 0x3e, 0x26, 0x64, 0x65, 0x36, 0x67, 0x48, 0x90})
        EXPECT_EQ(inat_get_last_prefix_id((u8)b), 0) << b;

    // Map 7 with pp = 1 finds a null table.
    EXPECT_EQ(inat_get_avx_attribute(0xf8, 7, 1), 0u);
    EXPECT_EQ(inat_get_avx_attribute(0xf8, 7, 3), grid_cell("I3 M X"));
    EXPECT_EQ(inat_get_avx_attribute(0x10, 32, 0), 0u);
    EXPECT_EQ(inat_get_avx_attribute(0x10, 1, 4), 0u);
    EXPECT_EQ(inat_get_avx_attribute(0x10, 8, 0), 0u);
    // A group opcode keeps its base attribute whatever pp says.
    EXPECT_EQ(inat_get_avx_attribute(0x72, 1, 1), grid_cell("G17 M"));

    // Group 1: every reg gets the opcode's own attribute, group id cleared.
    for (int reg = 0; reg < 8; reg++)
        for (int lp = 0; lp < 4; lp++)
            EXPECT_EQ(inat_get_group_attribute((u8)(0xc0 | reg << 3), lp, opcode_attr_primary[0x80]),
                      grid_cell("I1 M"));
    // 0x0F 0x01: F3 with reg 5 uses the F3 variant; reg 0 the base entry.
    insn_attr_t g11 = grid_cell("G11 M");
    EXPECT_EQ(inat_get_group_attribute(0x28, 2, g11), grid_cell("M"));
    EXPECT_EQ(inat_get_group_attribute(0x28, 0, g11), grid_cell("M V"));
    EXPECT_EQ(inat_get_group_attribute(0x00, 2, g11), grid_cell("M"));
    // A variant column without a table: the common part alone.
    EXPECT_EQ(inat_get_group_attribute(0x28, 3, g11), grid_cell("M"));
    EXPECT_EQ(inat_get_group_attribute(0x30, 1, grid_cell("G10 M")), grid_cell("M"));

    // Escapes: variants by last prefix, 0 for a null variant or row.
    EXPECT_EQ(inat_get_escape_attribute(0x10, 0, opcode_attr_primary[0x0f]), grid_cell("M V X"));
    EXPECT_EQ(inat_get_escape_attribute(0x10, 2, opcode_attr_primary[0x0f]), grid_cell("M X"));
    EXPECT_EQ(inat_get_escape_attribute(0xa2, 2, opcode_attr_primary[0x0f]), 0u);
    EXPECT_EQ(inat_get_escape_attribute(0x10, 0, 0), 0u);
}

}  // namespace
