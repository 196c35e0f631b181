// Compile-time reader of the opcode map notation of opcode_map.h: turns the
// text of one map into its no-prefix table and its three prefix variants,
// and the group text into the group tables. Everything here runs in the
// compiler; a malformed line stops the build.
#pragma once

#include "confidential/decoder/inat.h"

namespace opcode_map {

struct attr_table {
    insn_attr_t e[256];
};

// Column 0: no last prefix; 1: 0x66; 2: 0xF3; 3: 0xF2.
struct map_tables {
    attr_table t[INAT_PREFIX_COLUMNS];
};

struct group_table {
    insn_attr_t e[8];
};

struct group_tables {
    group_table g[INAT_GROUP_ROWS][INAT_PREFIX_COLUMNS];
    bool present[INAT_GROUP_ROWS][INAT_PREFIX_COLUMNS];
};

// A bad line calls this non-constexpr routine, which ends constant
// evaluation with an error pointing here.
void opcode_map_syntax_error(const char *where);

struct cursor {
    const char *p;
};

constexpr bool is_space(char c) { return c == ' ' || c == '\t'; }

constexpr int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr void skip_blanks(cursor &c)
{
    while (is_space(*c.p))
        c.p++;
}

// End of the useful part of a line: newline, NUL or a comment.
constexpr bool at_line_end(const cursor &c) { return *c.p == '\n' || *c.p == 0 || *c.p == '#'; }

constexpr void skip_to_next_line(cursor &c)
{
    while (*c.p && *c.p != '\n')
        c.p++;
    if (*c.p == '\n')
        c.p++;
}

constexpr int read_hex(cursor &c)
{
    int v = 0, n = 0;
    while (hex_digit(*c.p) >= 0) {
        v = v * 16 + hex_digit(*c.p);
        c.p++;
        n++;
    }
    if (n == 0 || v > 255)
        opcode_map_syntax_error(c.p);
    return v;
}

constexpr int read_dec(cursor &c)
{
    int v = 0, n = 0;
    while (*c.p >= '0' && *c.p <= '9') {
        v = v * 10 + (*c.p - '0');
        c.p++;
        n++;
    }
    if (n == 0)
        opcode_map_syntax_error(c.p);
    return v;
}

constexpr bool token_is(const char *tok, int len, const char *word)
{
    int i = 0;
    for (; i < len; i++)
        if (word[i] != tok[i])
            return false;
    return word[i] == 0;
}

// The attribute tokens that stand alone, with their bits.
struct token_attr {
    const char *token;
    insn_attr_t bits;
};

inline constexpr token_attr attr_words[] = {
    {"M", ATTR_MODRM},
    {"F", ATTR_FORCE_64},
    {"S", ATTR_SECOND_IMM8},
    {"O", ATTR_MOFFSET},
    {"N", ATTR_MARK23},
    {"V", ATTR_HAS_VARIANTS},
    {"X", ATTR_VEX_OK},
    {"v", ATTR_VEX_OK},
    {"XO", ATTR_VEX_ONLY},
    {"EO", ATTR_EVEX_ONLY},
    {"SC", ATTR_EVEX_SCALABLE},
    {"v1", ATTR_VEX_OK | ATTR_VEX_ONLY},
    {"ev", ATTR_VEX_OK | ATTR_EVEX_ONLY},
    {"es", ATTR_VEX_OK | ATTR_EVEX_ONLY | ATTR_EVEX_SCALABLE},
    {"-", 0},
    {"0", 0},
};

// One attribute token to its bits: a numbered one (I, G, E, P) or a word
// of the table above.
constexpr insn_attr_t token_bits(const char *tok, int len)
{
    if (len >= 2 && (tok[0] == 'I' || tok[0] == 'G' || tok[0] == 'E' || tok[0] == 'P') &&
        tok[1] >= '0' && tok[1] <= '9') {
        cursor c{tok + 1};
        int n = read_dec(c);
        if (c.p != tok + len)
            opcode_map_syntax_error(tok);
        switch (tok[0]) {
        case 'I':
            if (n > 7)
                opcode_map_syntax_error(tok);
            return (insn_attr_t)n << ATTR_IMM_SHIFT;
        case 'G':
            if (n < 1 || n > 31)
                opcode_map_syntax_error(tok);
            return (insn_attr_t)n << ATTR_GROUP_SHIFT;
        case 'E':
            if (n < 1 || n > 3)
                opcode_map_syntax_error(tok);
            return (insn_attr_t)n << ATTR_ESCAPE_SHIFT;
        default:
            if (n < 1 || n > 16)
                opcode_map_syntax_error(tok);
            return (insn_attr_t)n << ATTR_PREFIX_SHIFT;
        }
    }
    for (const token_attr &w : attr_words)
        if (token_is(tok, len, w.token))
            return w.bits;
    opcode_map_syntax_error(tok);
    return 0;
}

// Attribute tokens up to '|' or the end of the line.
constexpr insn_attr_t read_attrs(cursor &c)
{
    insn_attr_t a = 0;
    for (;;) {
        skip_blanks(c);
        if (at_line_end(c) || *c.p == '|')
            return a;
        const char *tok = c.p;
        while (*c.p && !is_space(*c.p) && *c.p != '\n' && *c.p != '|' && *c.p != '#')
            c.p++;
        a |= token_bits(tok, (int)(c.p - tok));
    }
}

// "| 66:" / "| f3:" / "| f2:" to the column number, or 0 at the line end.
constexpr int read_column(cursor &c)
{
    skip_blanks(c);
    if (at_line_end(c))
        return 0;
    if (*c.p != '|')
        opcode_map_syntax_error(c.p);
    c.p++;
    skip_blanks(c);
    int col = 0;
    if (c.p[0] == '6' && c.p[1] == '6')
        col = 1;
    else if (c.p[0] == 'f' && c.p[1] == '3')
        col = 2;
    else if (c.p[0] == 'f' && c.p[1] == '2')
        col = 3;
    else
        opcode_map_syntax_error(c.p);
    c.p += 2;
    if (*c.p != ':')
        opcode_map_syntax_error(c.p);
    c.p++;
    return col;
}

// One line's columns: attrs[0] is the no-prefix attribute, has[i] tells
// whether column i was written.
struct line_attrs {
    insn_attr_t attrs[INAT_PREFIX_COLUMNS];
    bool has[INAT_PREFIX_COLUMNS];
};

constexpr line_attrs read_columns(cursor &c)
{
    line_attrs l{};
    l.attrs[0] = read_attrs(c);
    l.has[0] = true;
    bool variants = false;
    for (;;) {
        int col = read_column(c);
        if (col == 0)
            break;
        if (l.has[col])
            opcode_map_syntax_error(c.p);
        l.attrs[col] = read_attrs(c);
        l.has[col] = true;
        variants = true;
    }
    if (variants)
        l.attrs[0] |= ATTR_HAS_VARIANTS;
    return l;
}

constexpr map_tables build_map(const char *text)
{
    map_tables m{};
    bool seen[256] = {};
    cursor c{text};
    while (*c.p) {
        skip_blanks(c);
        if (at_line_end(c)) {
            skip_to_next_line(c);
            continue;
        }
        int lo = read_hex(c), hi = lo;
        if (*c.p == '-') {
            c.p++;
            hi = read_hex(c);
        }
        if (hi < lo || !is_space(*c.p))
            opcode_map_syntax_error(c.p);
        line_attrs l = read_columns(c);
        for (int op = lo; op <= hi; op++) {
            if (seen[op])
                opcode_map_syntax_error(c.p);  // an opcode written twice
            seen[op] = true;
            for (int col = 0; col < INAT_PREFIX_COLUMNS; col++)
                if (l.has[col])
                    m.t[col].e[op] = l.attrs[col];
        }
        skip_to_next_line(c);
    }
    return m;
}

constexpr group_tables build_groups(const char *text)
{
    group_tables g{};
    bool seen[INAT_GROUP_ROWS][8] = {};
    cursor c{text};
    while (*c.p) {
        skip_blanks(c);
        if (at_line_end(c)) {
            skip_to_next_line(c);
            continue;
        }
        if (*c.p != 'G')
            opcode_map_syntax_error(c.p);
        c.p++;
        int id = read_dec(c);
        if (id < 1 || id >= INAT_GROUP_ROWS)
            opcode_map_syntax_error(c.p);
        skip_blanks(c);
        int lo = read_dec(c), hi = lo;
        if (*c.p == '-') {
            c.p++;
            hi = read_dec(c);
        }
        if (hi < lo || hi > 7)
            opcode_map_syntax_error(c.p);
        line_attrs l = read_columns(c);
        for (int reg = lo; reg <= hi; reg++) {
            if (seen[id][reg])
                opcode_map_syntax_error(c.p);
            seen[id][reg] = true;
            for (int col = 0; col < INAT_PREFIX_COLUMNS; col++)
                if (l.has[col]) {
                    g.g[id][col].e[reg] = l.attrs[col];
                    g.present[id][col] = true;
                }
        }
        skip_to_next_line(c);
    }
    return g;
}

constexpr int count_nonzero(const attr_table &t)
{
    int n = 0;
    for (int i = 0; i < 256; i++)
        n += t.e[i] != 0;
    return n;
}

}  // namespace opcode_map
