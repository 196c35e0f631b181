// Decoder behaviour case by case: the published edge cases, REX2, map 4 and
// map 7 encodings the assembler here cannot produce, the reading rule, and
// each documented departure from a processor (those are left out of the
// differential run against the assembler).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "confidential/decoder/insn.h"

namespace {

// Tests the decoder with short byte strings written as hex text, which hex turns into bytes while
// skipping spaces. One half is driven by a table: each row of cases runs through DecoderCases
// twice, once complete and once cut short at each length. The other half uses the Decoder fixture,
// whose decode call leaves its result in the shared member in for the checks that follow. Both
// fixtures fill the decoder's tables in SetUp, before the first decode.
std::vector<u8> hex(const std::string &s)
{
    std::vector<u8> out;
    std::string digits;
    for (char c : s)
        if (isxdigit((unsigned char)c))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back((u8)std::stoul(digits.substr(i, 2), nullptr, 16));
    return out;
}

// Any number other than 64 selects 32-bit mode; the tests pass 64 or 32.
insn_mode mode_of(int bits)
{
    return bits == 64 ? INSN_MODE_64 : INSN_MODE_32;
}

// One case: bytes, mode, expected result and, when it decodes, the fields.
// -1 in a field: not checked.
struct decode_case {
    // Shown in failure messages and also turned into the test's name, where characters that are
    // not letters or digits become underscores.
    const char *name;
    // May hold more bytes than the instruction uses: "les in 32-bit mode" lists four and has
    // length 2.
    const char *bytes;
    int bits;
    // 0 when the bytes decode, otherwise the decoder's error: -61 is INSN_ERR_NODATA and -22 is
    // INSN_ERR_INVALID.
    int result;
    int length;
    // Operand size in bytes after prefixes and defaults: 4 for a plain opcode, 2 after 0x66, 8
    // with REX.W or where 64-bit mode forces it, as for push.
    int opnd_bytes;
    // Address size in bytes: 8 in 64-bit mode and 4 in 32-bit mode, which 0x67 turns into 4 and 2.
    int addr_bytes;
    // Counts legacy prefixes with their repeats, so "66 66 90" has 2. REX, REX2, VEX and EVEX
    // bytes are recorded elsewhere and leave this at 0.
    int prefix_nbytes;
    int modrm_nbytes;
    int sib_nbytes;
    int disp_nbytes;
    // Written with its sign, as the decoder extends it: the byte f0 is -16.
    long long disp;
    // Size of the first immediate part. An 8-byte immediate or moffs address is split into two
    // parts of 4, and a far pointer puts its offset here and its selector in the second part.
    int imm1_nbytes;
    // For a split value this is the low half, since the low bytes come first in the stream: 88 77
    // 66 55 reads as 0x55667788.
    long long imm1;
    // Non-zero for the high half of a split value, a far pointer's selector or the second operand
    // of enter.
    int imm2_nbytes;
    long long imm2;
};

// For rows that expect an error, where Decodes returns before it compares the fields. A row that
// decodes needs real numbers in these columns.
constexpr int N = -1;

// To add a row, count the bytes part by part. In "sib and disp32", 8b is the opcode, 84 is a ModRM
// byte with mod 2 and rm 4, which calls for the SIB byte 8d, and mod 2 adds four displacement
// bytes: 1 + 1 + 1 + 4 = 7. Rows may go anywhere, but the row's index is part of the test name, so
// inserting one renames those after it.
const decode_case cases[] = {
    // name                     bytes                               bits res  len op ad pfx mrm sib dn disp  in1 imm1        in2 imm2
    {"cpuid",                   "0f a2",                            64, 0,   2, 4, 8, 0, 0, 0, 0, 0,          0, 0,          0, 0},
    {"in al, dx",               "ec",                               64, 0,   1, 4, 8, 0, 0, 0, 0, 0,          0, 0,          0, 0},
    {"in al, imm8",             "e4 60",                            64, 0,   2, 4, 8, 0, 0, 0, 0, 0,          1, 0x60,       0, 0},
    {"in eax, dx (16-bit)",     "66 ed",                            64, 0,   2, 2, 8, 1, 0, 0, 0, 0,          0, 0,          0, 0},
    {"rep insb",                "f3 6c",                            64, 0,   2, 4, 8, 1, 0, 0, 0, 0,          0, 0,          0, 0},
    {"repeated 0x66",           "66 66 90",                         64, 0,   3, 2, 8, 2, 0, 0, 0, 0,          0, 0,          0, 0},
    {"mov rax, imm64",          "48 b8 88 77 66 55 44 33 22 11",    64, 0,  10, 8, 8, 0, 0, 0, 0, 0,          4, 0x55667788, 4, 0x11223344},
    {"enter",                   "c8 10 00 01",                      64, 0,   4, 4, 8, 0, 0, 0, 0, 0,          2, 16,         1, 1},
    {"mov eax, moffs64",        "a1 88 77 66 55 44 33 22 11",       64, 0,   9, 4, 8, 0, 0, 0, 0, 0,          4, 0x55667788, 4, 0x11223344},
    {"mov eax, moffs32",        "67 a1 44 33 22 11",                64, 0,   6, 4, 4, 1, 0, 0, 0, 0,          4, 0x11223344, 0, 0},
    {"mov eax, moffs32 (32)",   "a1 44 33 22 11",                   32, 0,   5, 4, 4, 0, 0, 0, 0, 0,          4, 0x11223344, 0, 0},
    {"mov eax, moffs16 (32)",   "67 a1 34 12",                      32, 0,   4, 4, 2, 1, 0, 0, 0, 0,          2, 0x1234,     0, 0},
    {"one byte of 0x0f",        "0f",                               64, -61, N, N, N, N, N, N, N, 0,          N, 0,          N, 0},
    {"les in 32-bit mode",      "c4 06 00 00",                      32, 0,   2, 4, 4, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"lds disp16 (32)",         "67 c5 06 34 12",                   32, 0,   5, 4, 2, 1, 1, 0, 2, 0x1234,     0, 0,          0, 0},
    {"vex3 in 32-bit mode",     "c4 e2 79 00 c1",                   32, 0,   5, 4, 4, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"vex2 vzeroupper",         "c5 f8 77",                         64, 0,   3, 4, 8, 0, 0, 0, 0, 0,          0, 0,          0, 0},
    {"vex3 W sets 8 bytes",     "c4 e2 f9 f7 c0",                   64, 0,   5, 8, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"evex W sets 8 bytes",     "62 f1 fd 48 6f 00",                64, 0,   6, 8, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"evex z bit: no effect",   "62 f1 7d c9 6f c0",                64, 0,   6, 4, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"evex W ignored in 32",    "62 f1 fd 48 6f c0",                32, 0,   6, 4, 4, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"vex-only without vex",    "66 0f 38 0c c0",                   64, -22, N, N, N, N, N, N, N, 0,          N, 0,          N, 0},
    {"evex-only under vex",     "c4 e1 79 7b c0",                   64, -22, N, N, N, N, N, N, N, 0,          N, 0,          N, 0},
    {"vex on a non-vex opcode", "c5 f8 40 c0",                      64, -22, N, N, N, N, N, N, N, 0,          N, 0,          N, 0},
    {"vex group member no vex", "c5 f9 73 c0 01",                   64, -22, N, N, N, N, N, N, N, 0,          N, 0,          N, 0},
    {"vex group member ok",     "c5 f9 73 d0 01",                   64, 0,   5, 4, 8, 0, 1, 0, 0, 0,          1, 1,          0, 0},
    {"sib and disp32",          "8b 84 8d 44 33 22 11",             64, 0,   7, 4, 8, 0, 1, 1, 4, 0x11223344, 0, 0,          0, 0},
    {"sib base 5 mod 0",        "8b 04 25 f0 ff ff ff",             64, 0,   7, 4, 8, 0, 1, 1, 4, -16,        0, 0,          0, 0},
    {"disp8 sign-extended",     "8b 45 f0",                         64, 0,   3, 4, 8, 0, 1, 0, 1, -16,        0, 0,          0, 0},
    {"rip-relative",            "8b 05 78 56 34 12",                64, 0,   6, 4, 8, 0, 1, 0, 4, 0x12345678, 0, 0,          0, 0},
    {"16-bit: no sib",          "67 8b 44 10",                      32, 0,   4, 4, 2, 1, 1, 0, 1, 0x10,       0, 0,          0, 0},
    {"16-bit disp16 rm 6",      "67 8b 06 fe ff",                   32, 0,   5, 4, 2, 1, 1, 0, 2, -2,         0, 0,          0, 0},
    {"imm16 sign-extended",     "66 b8 fe ff",                      64, 0,   4, 2, 8, 1, 0, 0, 0, 0,          2, -2,         0, 0},
    {"imm8 sign-extended",      "83 c0 ff",                         64, 0,   3, 4, 8, 0, 1, 0, 0, 0,          1, -1,         0, 0},
    {"Iz with REX.W: 4 bytes",  "48 05 78 56 34 12",                64, 0,   6, 8, 8, 0, 0, 0, 0, 0,          4, 0x12345678, 0, 0},
    {"group 4 /0 imm8",         "c6 00 12",                         64, 0,   3, 4, 8, 0, 1, 0, 0, 0,          1, 0x12,       0, 0},
    {"group 6 /2: no imm",      "f6 d0",                            64, 0,   2, 4, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"push forced 64",          "ff 30",                            64, 0,   2, 8, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"push in 32-bit mode",     "ff 30",                            32, 0,   2, 4, 4, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"far jmp (32)",            "ea 78 56 34 12 34 12",             32, 0,   7, 4, 4, 0, 0, 0, 0, 0,          4, 0x12345678, 2, 0x1234},
    {"far jmp 16-bit (32)",     "66 ea 34 12 00 f0",                32, 0,   6, 2, 4, 1, 0, 0, 0, 0,          2, 0x1234,     2, 0xf000},
    {"far pointer of 8 bytes",  "48 ff 2c 25 00 00 00 00",          64, 0,   8, 8, 8, 0, 1, 1, 4, 0,          0, 0,          0, 0},
    {"far jmp with REX.W",      "48 ea 00 00 00 00 00 00",          64, -61, N, N, N, N, N, N, N, 0,          N, 0,          N, 0},
    {"3-byte map with imm",     "66 0f 3a 0f c1 08",                64, 0,   6, 2, 8, 1, 1, 0, 0, 0,          1, 8,          0, 0},
    {"lock and segment",        "f0 64 83 00 01",                   64, 0,   5, 4, 8, 2, 1, 0, 0, 0,          1, 1,          0, 0},
    {"0x67 in 64-bit mode",     "67 8b 00",                         64, 0,   3, 4, 4, 1, 1, 0, 0, 0,          0, 0,          0, 0},
    // REX2 (no assembler here encodes it).
    {"rex2 add",                "d5 10 01 c0",                      64, 0,   4, 4, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"rex2 W",                  "d5 18 81 c0 78 56 34 12",          64, 0,   8, 8, 8, 0, 1, 0, 0, 0,          4, 0x12345678, 0, 0},
    {"rex2 M: 0x0F map",        "d5 80 af c0",                      64, 0,   4, 4, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"rex2 M: jcc rel32",       "d5 80 84 00 01 00 00",             64, 0,   7, 8, 8, 0, 0, 0, 0, 0,          4, 0x100,      0, 0},
    {"rex2 jmpabs",             "d5 00 a1 88 77 66 55 44 33 22 11", 64, 0,  11, 4, 8, 0, 0, 0, 0, 0,          4, 0x55667788, 4, 0x11223344},
    {"rex2 pushp",              "d5 08 50",                         64, 0,   3, 8, 8, 0, 0, 0, 0, 0,          0, 0,          0, 0},
    {"rex2 after 0x66",         "66 d5 00 81 c0 34 12",             64, 0,   7, 2, 8, 1, 1, 0, 0, 0,          2, 0x1234,     0, 0},
    {"rex2 payload missing",    "d5",                               64, -61, N, N, N, N, N, N, N, 0,          N, 0,          N, 0},
    {"rex2 M: movzx disp32",    "d5 c4 b6 84 24 00 01 00 00",       64, 0,   9, 4, 8, 0, 1, 1, 4, 0x100,      0, 0,          0, 0},
    {"rex2 M: no 3-byte escape","d5 80 38 00",                      64, 0,   3, 4, 8, 0, 0, 0, 0, 0,          0, 0,          0, 0},
    {"rex2 then 0xc5: lds",     "d5 00 c5 f8",                      64, 0,   4, 4, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"rex2 mov imm64",          "d5 18 b8 88 77 66 55 44 33 22 11", 64, 0,  11, 8, 8, 0, 0, 0, 0, 0,          4, 0x55667788, 4, 0x11223344},
    {"0xd5 is aad in 32-bit",   "d5 0a",                            32, 0,   2, 4, 4, 0, 0, 0, 0, 0,          1, 10,         0, 0},
    // EVEX map 4 (promoted and new general-purpose instructions).
    {"map4 add r/m32",          "62 f4 7c 08 01 c0",                64, 0,   6, 4, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"map4 add 16-bit",         "62 f4 7d 08 01 c0",                64, 0,   6, 2, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"map4 grp1 imm32",         "62 f4 7c 18 81 c0 78 56 34 12",    64, 0,  10, 4, 8, 0, 1, 0, 0, 0,          4, 0x12345678, 0, 0},
    {"map4 grp1 imm16",         "62 f4 7d 18 81 c0 34 12",          64, 0,   8, 2, 8, 0, 1, 0, 0, 0,          2, 0x1234,     0, 0},
    {"map4 grp1 W",             "62 f4 fc 18 81 c0 78 56 34 12",    64, 0,  10, 8, 8, 0, 1, 0, 0, 0,          4, 0x12345678, 0, 0},
    {"map4 shld imm",           "62 f4 7c 18 24 c0 05",             64, 0,   7, 4, 8, 0, 1, 0, 0, 0,          1, 5,          0, 0},
    {"map4 setzucc (F2)",       "62 f4 7f 18 44 c0",                64, 0,   6, 4, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"map4 push2",              "62 f4 64 18 ff f1",                64, 0,   6, 8, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"map4 test imm8 (grp 6)",  "62 f4 7c 18 f6 c0 12",             64, 0,   7, 4, 8, 0, 1, 0, 0, 0,          1, 0x12,       0, 0},
    {"map4 test imm16 (grp 7)", "62 f4 7d 18 f7 c0 34 12",          64, 0,   8, 2, 8, 0, 1, 0, 0, 0,          2, 0x1234,     0, 0},
    {"map4 neg (grp 7 /3)",     "62 f4 fc 18 f7 d8",                64, 0,   6, 8, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"map4 shl by 1 (grp 3)",   "62 f4 7c 18 d1 e0",                64, 0,   6, 4, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"map4 shl imm (grp 3)",    "62 f4 7c 18 c1 e0 05",             64, 0,   7, 4, 8, 0, 1, 0, 0, 0,          1, 5,          0, 0},
    {"map4 inc (grp 8)",        "62 f4 7c 18 fe c0",                64, 0,   6, 4, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"map4 pop2",               "62 f4 04 18 8f c0",                64, 0,   6, 4, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"map4 ccmp mem disp8",     "62 f4 04 02 39 40 10",             64, 0,   7, 4, 8, 0, 1, 0, 1, 0x10,       0, 0,          0, 0},
    {"map4 crc32",              "62 f4 7c 08 f0 c1",                64, 0,   6, 4, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"map4 invept (F3)",        "62 f4 7e 08 f0 00",                64, 0,   6, 4, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"map4 movdir64b (66)",     "62 f4 7d 08 f8 00",                64, 0,   6, 4, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"map4 imul imm32 sib",     "62 f4 7c 08 69 04 24 78 56 34 12", 64, 0,  11, 4, 8, 0, 1, 1, 0, 0,          4, 0x12345678, 0, 0},
    {"map4 undefined opcode",   "62 f4 7c 08 04 c0",                64, -22, N, N, N, N, N, N, N, 0,          N, 0,          N, 0},
    {"map4 8-bit op with 0x66", "62 f4 7d 08 00 c0",                64, -22, N, N, N, N, N, N, N, 0,          N, 0,          N, 0},
    {"map4 under vex3",         "c4 e4 78 01 c0",                   64, -22, N, N, N, N, N, N, N, 0,          N, 0,          N, 0},
    // VEX map 7: user MSR access with an immediate.
    {"map7 urdmsr",             "c4 e7 7b f8 c0 78 56 34 12",       64, 0,   9, 4, 8, 0, 1, 0, 0, 0,          4, 0x12345678, 0, 0},
    {"map7 uwrmsr",             "c4 e7 7a f8 c0 78 56 34 12",       64, 0,   9, 4, 8, 0, 1, 0, 0, 0,          4, 0x12345678, 0, 0},
    {"map7 with pp = 1",        "c4 e7 79 f8 c0 00 00 00 00",       64, -22, N, N, N, N, N, N, N, 0,          N, 0,          N, 0},
    {"map7 with pp = 0",        "c4 e7 78 f8 c0 00 00 00 00",       64, -22, N, N, N, N, N, N, N, 0,          N, 0,          N, 0},
    // EVEX maps 5 and 6 (FP16), with a scalable-free operand size.
    {"map5 vaddph",             "62 f5 7c 48 58 c1",                64, 0,   6, 4, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"map6 vfmadd132ph",        "62 f6 7d 48 98 c1",                64, 0,   6, 4, 8, 0, 1, 0, 0, 0,          0, 0,          0, 0},
    {"map5 undefined",          "62 f5 7c 48 00 c1",                64, -22, N, N, N, N, N, N, N, 0,          N, 0,          N, 0},
};

class DecoderCases : public ::testing::TestWithParam<decode_case> {
protected:
    // The attribute tables have to be filled before insn_decode looks up an opcode. The call is
    // repeated for each row, so it must stand being made again.
    void SetUp() override { inat_tables_init(); }
};

TEST_P(DecoderCases, Decodes)
{
    const decode_case &c = GetParam();
    std::vector<u8> b = hex(c.bytes);
    insn in;
    int err = insn_decode(&in, b.data(), (int)b.size(), mode_of(c.bits));
    // ASSERT rather than EXPECT: after a wrong result the fields mean nothing, and the test stops
    // here.
    ASSERT_EQ(err, c.result) << c.name;
    if (err) {
        // An invalid opcode must leave attr at 0, so a caller cannot act on attributes of an
        // instruction that does not exist. Nothing is claimed about attr when the data ran out.
        if (err == INSN_ERR_INVALID)
            EXPECT_EQ(in.attr, 0u) << c.name;
        return;
    }
    EXPECT_EQ(in.length, c.length);
    EXPECT_EQ(in.opnd_bytes, c.opnd_bytes);
    EXPECT_EQ(in.addr_bytes, c.addr_bytes);
    EXPECT_EQ(in.prefixes.nbytes, c.prefix_nbytes);
    EXPECT_EQ(in.modrm.nbytes, c.modrm_nbytes);
    EXPECT_EQ(in.sib.nbytes, c.sib_nbytes);
    EXPECT_EQ(in.displacement.nbytes, c.disp_nbytes);
    // The value is compared just where the row has displacement bytes; the immediates below are
    // treated the same way.
    if (c.disp_nbytes)
        EXPECT_EQ(in.displacement.value, (int)c.disp);
    EXPECT_EQ(in.immediate1.nbytes, c.imm1_nbytes);
    if (c.imm1_nbytes)
        EXPECT_EQ(in.immediate1.value, (int)c.imm1);
    EXPECT_EQ(in.immediate2.nbytes, c.imm2_nbytes);
    if (c.imm2_nbytes)
        EXPECT_EQ(in.immediate2.value, (int)c.imm2);
    // The parts add up to the length.
    int sum = in.emulate_prefix_size + in.prefixes.nbytes + in.rex_prefix.nbytes + in.vex_prefix.nbytes +
              in.opcode.nbytes + in.modrm.nbytes + in.sib.nbytes + in.displacement.nbytes +
              in.immediate1.nbytes + in.immediate2.nbytes;
    // Catches a byte that is counted in two fields or in none. For "c5 f8 77" the VEX prefix gives
    // 2 and the opcode 1, which is the length of 3.
    EXPECT_EQ(sum, in.length);
}

// Every buffer that ends inside a valid instruction reads as "no data", and
// nothing past the buffer is touched (each buffer is an exact allocation).
TEST_P(DecoderCases, ShortBuffersRunOutOfData)
{
    const decode_case &c = GetParam();
    // A row that already expects an error has no valid length to cut down from.
    if (c.result)
        return;
    std::vector<u8> b = hex(c.bytes);
    // Runs up to the instruction's length, not the row's byte count, because trailing bytes are
    // not part of it. It starts with an empty buffer, whose data() may be null, so the decoder has
    // to check the limit before it reads.
    for (int len = 0; len < c.length; len++) {
        // A fresh vector for each length puts the end of the allocation right behind the last
        // byte, where a memory checker notices a read too far.
        std::vector<u8> part(b.begin(), b.begin() + len);
        insn in;
        EXPECT_EQ(insn_decode(&in, part.data(), len, mode_of(c.bits)),
                  INSN_ERR_NODATA)
            << c.name << " cut to " << len;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DecoderCases, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<decode_case> &i) {
                             // Test names may hold only letters, digits and underscores, and must
                             // be unique. "in al, dx" becomes "in_al__dx_1"; the index keeps two
                             // rows apart even if their names turn into the same text.
                             std::string n;
                             for (const char *p = i.param.name; *p; p++)
                                 n += isalnum((unsigned char)*p) ? *p : '_';
                             return n + "_" + std::to_string(i.index);
                         });

// Keeps the bytes and the decoded instruction as members, so that a test can decode and then look
// at several fields, or decode the same bytes again in another mode.
class Decoder : public ::testing::Test {
protected:
    void SetUp() override { inat_tables_init(); }
    // Decodes hex text and returns the decoder's result. The default buf_len of -1 passes the
    // whole padded buffer; a value of 0 or more sets the limit exactly, which is how a test shows
    // the decoder fewer bytes than it wrote.
    int decode(const std::string &bytes, int bits = 64, int buf_len = -1)
    {
        buf = hex(bytes);
        // Sixteen NOP bytes follow the text, so a decode does not run out of data just because the
        // text is short: "48 8b 00" gives a buffer of 19 bytes and still a length of 3.
        buf.resize(buf.size() + 16, 0x90);
        int n = buf_len >= 0 ? buf_len : (int)buf.size();
        return insn_decode(&in, buf.data(), n, mode_of(bits));
    }
    // Has to outlive the decode, since in keeps pointers into it. The next decode call replaces
    // the contents.
    std::vector<u8> buf;
    insn in;
};

TEST_F(Decoder, InitSetsTheStartingState)
{
    u8 code[20] = {};
    // Filling the record with a non-zero pattern first shows that insn_init itself clears the
    // fields; a record that happened to be zero would hide a missing assignment.
    memset(&in, 0xa5, sizeof(in));
    insn_init(&in, code, 20, 1);
    EXPECT_EQ(in.kaddr, code);
    EXPECT_EQ(in.next_byte, code);
    // The end is capped at 15 bytes although 20 are offered, as no instruction may be longer. A
    // shorter buffer, such as the 3 bytes below, keeps its own end.
    EXPECT_EQ(in.end_kaddr, code + 15);
    EXPECT_EQ(in.opnd_bytes, 4);
    EXPECT_EQ(in.addr_bytes, 8);
    EXPECT_EQ(in.x86_64, 1);
    EXPECT_EQ(in.length, 0);
    EXPECT_EQ(in.prefixes.got, 0);
    EXPECT_EQ(in.attr, 0u);
    insn_init(&in, code, 3, 0);
    EXPECT_EQ(in.end_kaddr, code + 3);
    EXPECT_EQ(in.addr_bytes, 4);
    insn_init(&in, code, -5, 0);  // a negative length is an empty buffer
    EXPECT_EQ(in.end_kaddr, code);
}

TEST_F(Decoder, ModeSelectsTheWidth)
{
    // 48 is REX.W, 8b the opcode and 00 the ModRM byte, hence the length of 3 and, further down,
    // the operand size of 8.
    ASSERT_EQ(decode("48 8b 00", 64), 0);
    EXPECT_EQ(in.length, 3);
    EXPECT_EQ(in.x86_64, 1);
    // Decodes the bytes left in buf by the call above; the kernel mode is expected to act as
    // 64-bit.
    ASSERT_EQ(insn_decode(&in, buf.data(), 15, INSN_MODE_KERN), 0);
    EXPECT_EQ(in.x86_64, 1);
    EXPECT_EQ(in.opnd_bytes, 8);
    // A mode value of 7 is expected to decode as 32-bit.
    ASSERT_EQ(insn_decode(&in, buf.data(), 15, (insn_mode)7), 0);
    EXPECT_EQ(in.x86_64, 0);
    EXPECT_EQ(in.length, 1);  // 0x48 is DEC in 32-bit mode
}

TEST_F(Decoder, PrefixSlotsKeepTheLastPrefixInSlotThree)
{
    // A single prefix sits in slot 0 and is copied to slot 3, so the last prefix can be found
    // without knowing how many there were.
    ASSERT_EQ(decode("f3 6c"), 0);
    EXPECT_EQ(in.prefixes.bytes[0], 0xf3);
    EXPECT_EQ(in.prefixes.bytes[3], 0xf3);
    EXPECT_EQ(insn_last_prefix_id(&in), 2);
    // Four distinct prefixes, the second one repeated last: swapped into slot 3.
    ASSERT_EQ(decode("66 f2 2e 3e f2 0f 10 c0"), 0);
    // Counts the repeat as well: five prefix bytes, four of them distinct.
    EXPECT_EQ(in.prefixes.nbytes, 5);
    EXPECT_EQ(in.prefixes.bytes[0], 0x66);
    // The slots first hold 66, f2, 2e, 3e. The repeated f2 then trades places with slot 3, which
    // gives 66, 3e, 2e, f2.
    EXPECT_EQ(in.prefixes.bytes[1], 0x3e);
    EXPECT_EQ(in.prefixes.bytes[2], 0x2e);
    EXPECT_EQ(in.prefixes.bytes[3], 0xf2);
    EXPECT_EQ(insn_last_prefix_id(&in), 3);  // movsd, not movupd
    // The last prefix's id, 3 for f2, selects the table in which opcode 0x10 is looked up, so a
    // wrong slot order would yield another instruction's attributes.
    EXPECT_EQ(in.attr, opcode_attr_escape[1][3][0x10]);
    // 0x67 toggles once.
    ASSERT_EQ(decode("67 67 8b 00", 32), 0);
    // The address size goes from 4 to 2 at the first 0x67, and the second does not switch it back.
    EXPECT_EQ(in.addr_bytes, 2);
    EXPECT_EQ(in.length, 4);
}

TEST_F(Decoder, EmulationPrefix)
{
    // The signature is UD2 (0f 0b) and three letters, five bytes in all. It counts towards the
    // length, 5 + 2 = 7, but the opcode field starts at the instruction behind it.
    ASSERT_EQ(decode("0f 0b 6b 76 6d 0f a2"), 0);  // "kvm", then CPUID
    EXPECT_EQ(in.emulate_prefix_size, 5);
    EXPECT_EQ(in.length, 7);
    EXPECT_EQ(in.opcode.bytes[0], 0x0f);
    EXPECT_EQ(in.opcode.bytes[1], 0xa2);
    ASSERT_EQ(decode("0f 0b 78 65 6e 0f a2"), 0);  // "xen"
    EXPECT_EQ(in.emulate_prefix_size, 5);
    EXPECT_EQ(in.length, 7);
    // Incomplete signature: plain UD2.
    ASSERT_EQ(decode("0f 0b 6b 76 6d", 64, 4), 0);
    // The limit of 4 hides the last letter, so the signature cannot match and the two bytes of UD2
    // stand alone.
    EXPECT_EQ(in.emulate_prefix_size, 0);
    EXPECT_EQ(in.length, 2);
}

TEST_F(Decoder, BufferIsCappedAtFifteenBytes)
{
    // One prefix is repeated because repeats take no new slot; a fifth distinct prefix would be
    // taken for the opcode.
    std::string fourteen;
    for (int i = 0; i < 14; i++)
        fourteen += "66 ";
    // Fourteen prefixes and the NOP fill the 15 bytes exactly. With one prefix more the opcode
    // would be byte 16, which lies beyond the cap although the buffer has 20 bytes.
    ASSERT_EQ(decode(fourteen + "90", 64, 20), 0);
    EXPECT_EQ(in.length, 15);
    EXPECT_EQ(decode(fourteen + "66 90", 64, 20), INSN_ERR_NODATA);
}

TEST_F(Decoder, GettersRunTheirPredecessorsOnce)
{
    u8 code[] = {0x8b, 0x84, 0x8d, 0x44, 0x33, 0x22, 0x11};
    insn_init(&in, code, sizeof(code), 1);
    // One call is enough: it pulls in prefixes, opcode, ModRM and SIB in order, and leaves the
    // immediate unread.
    ASSERT_EQ(insn_get_displacement(&in), 0);
    EXPECT_TRUE(in.prefixes.got && in.opcode.got && in.modrm.got && in.sib.got);
    EXPECT_FALSE(in.immediate.got);
    // Remembered to show that a getter whose part is already read returns without moving the read
    // position.
    const u8 *cursor = in.next_byte;
    EXPECT_EQ(insn_get_modrm(&in), 0);
    EXPECT_EQ(insn_get_sib(&in), 0);
    EXPECT_EQ(in.next_byte, cursor);  // nothing read twice
    ASSERT_EQ(insn_get_length(&in), 0);
    EXPECT_EQ(in.length, 7);
    EXPECT_EQ(insn_get_length(&in), 0);
    // An error is passed on by every later getter.
    u8 vex_only[] = {0x66, 0x0f, 0x38, 0x0c, 0xc0};
    insn_init(&in, vex_only, sizeof(vex_only), 1);
    // The opcode step fails here, since this opcode needs a VEX prefix, and the error travels up
    // through the later steps. The got flag of the opcode stays unset, so a failed step is not
    // mistaken for a finished one.
    EXPECT_EQ(insn_get_immediate(&in), INSN_ERR_INVALID);
    EXPECT_EQ(in.attr, 0u);
    EXPECT_FALSE(in.opcode.got);
}

TEST_F(Decoder, RipRelative)
{
    // ModRM 05 has mod 0 and rm 5. In 64-bit mode that means an address relative to RIP; in 32-bit
    // mode the same byte means a plain 32-bit address, so the second check expects false.
    u8 rip[] = {0x8b, 0x05, 0, 0, 0, 0};
    insn_init(&in, rip, sizeof(rip), 1);
    // Called straight after insn_init, which shows that it reads the ModRM byte by itself.
    EXPECT_TRUE(insn_rip_relative(&in));
    insn_init(&in, rip, sizeof(rip), 0);
    EXPECT_FALSE(insn_rip_relative(&in));
    u8 plain[] = {0x8b, 0x00};
    insn_init(&in, plain, sizeof(plain), 1);
    EXPECT_FALSE(insn_rip_relative(&in));
    // NOP has no ModRM byte at all, and the answer must be false rather than rest on an empty
    // field.
    u8 none[] = {0x90};
    insn_init(&in, none, sizeof(none), 1);
    EXPECT_FALSE(insn_rip_relative(&in));
}

TEST_F(Decoder, PrefixRecords)
{
    ASSERT_EQ(decode("c5 f9 6f c1"), 0);  // two-byte VEX: payload & 0x7f made up
    EXPECT_EQ(in.vex_prefix.nbytes, 2);
    EXPECT_EQ(in.vex_prefix.bytes[0], 0xc5);
    EXPECT_EQ(in.vex_prefix.bytes[1], 0xf9);
    // 0xf9 & 0x7f = 0x79. In the three-byte form the top bit of this byte is W, while in the
    // two-byte form it is an inverted register bit; clearing it keeps it from being read as W. The
    // extra byte is not counted in nbytes.
    EXPECT_EQ(in.vex_prefix.bytes[2], 0x79);
    // The two-byte form has no map field and implies map 1, the 0x0f opcodes. The pp value is the
    // low two bits of 0xf9, which is 1.
    EXPECT_EQ(insn_vex_map(&in), 1);
    EXPECT_EQ(insn_vex_pp(&in), 1);
    ASSERT_EQ(decode("62 f2 fd 48 00 c1"), 0);
    EXPECT_EQ(in.vex_prefix.nbytes, 4);
    // The low three bits of f2 give map 2, and the top bit of fd gives W.
    EXPECT_EQ(insn_vex_map(&in), 2);
    EXPECT_EQ(insn_vex_w(&in), 1);
    // The payload 0x99 has bit 7 set, which selects the 0x0f map, and bit 3 set, which is W and
    // makes the operand size 8.
    ASSERT_EQ(decode("d5 99 01 c0"), 0);
    EXPECT_EQ(in.rex_prefix.nbytes, 2);
    EXPECT_EQ(in.rex_prefix.bytes[0], 0xd5);
    EXPECT_EQ(in.rex_prefix.bytes[1], 0x99);
    EXPECT_EQ(in.opnd_bytes, 8);
    ASSERT_EQ(decode("4c 8b 00"), 0);
    EXPECT_EQ(in.rex_prefix.nbytes, 1);
    EXPECT_EQ(in.rex_prefix.value, 0x4c);
    EXPECT_EQ(in.opcode.nbytes, 1);
    ASSERT_EQ(decode("66 0f 3a 0f c1 08"), 0);
    // The escape bytes belong to the opcode: 0f 3a 0f counts as three, and the last one names the
    // instruction.
    EXPECT_EQ(in.opcode.nbytes, 3);
    EXPECT_EQ(in.opcode.bytes[2], 0x0f);
}

// ---- the documented departures from a processor ---------------------------
// The differential run against the assembler leaves these encodings out.

TEST_F(Decoder, DepartureFifthDistinctPrefixIsTheOpcode)
{
    ASSERT_EQ(decode("66 67 f0 2e 3e 90"), 0);
    // 66, 67, f0 and 2e fill the four slots, so 3e is looked up as an opcode in the primary table
    // and takes the following 0x90 as its ModRM byte would-be operand only if its attributes say
    // so; the expected length is 4 prefixes plus 1.
    EXPECT_EQ(in.prefixes.nbytes, 4);
    EXPECT_EQ(in.opcode.bytes[0], 0x3e);
    EXPECT_EQ(in.attr, opcode_attr_primary[0x3e]);
    EXPECT_EQ(in.length, 5);  // a processor takes 6
}

TEST_F(Decoder, DepartureRexMustBeRightBeforeTheOpcode)
{
    ASSERT_EQ(decode("48 66 90"), 0);
    // After a REX prefix the next byte is read as the opcode without another look for legacy
    // prefixes. That is why the prefix count stays 0 and the 0x90 is left for the next
    // instruction.
    EXPECT_EQ(in.rex_prefix.nbytes, 1);
    EXPECT_EQ(in.prefixes.nbytes, 0);
    EXPECT_EQ(in.opcode.bytes[0], 0x66);  // the legacy prefix becomes the opcode
    EXPECT_EQ(in.length, 2);              // a processor takes 3 (REX ignored)
}

TEST_F(Decoder, DepartureOperandSizeOnForced64Branches)
{
    ASSERT_EQ(decode("66 e8 00 01 00 00"), 0);
    // The forced 64-bit size wins over 0x66, so the branch keeps its four-byte offset: 1 + 1 + 4 =
    // 6 bytes here, and 1 + 2 + 4 = 7 for the two-byte opcode below.
    EXPECT_EQ(in.opnd_bytes, 8);
    EXPECT_EQ(in.immediate.nbytes, 4);
    EXPECT_EQ(in.length, 6);  // the assembler emits a 16-bit displacement (length 4)
    ASSERT_EQ(decode("66 0f 84 00 01 00 00"), 0);
    EXPECT_EQ(in.length, 7);
}

TEST_F(Decoder, DepartureOpcodesTheMapLeavesUndefined)
{
    // One encoding with its mode, expected result and length. Rows with an error carry a length of
    // 0, which is not compared.
    struct undefined_case {
        const char *bytes;
        int bits;
        int result;
        int length;
    } undefined[] = {
        {"0f ff c0", 64, 0, 2},              // UD0: no ModRM here
        {"0f 0f c1 9e", 64, 0, 2},           // 3DNow!
        {"0f 24 c0", 32, 0, 2},              // move from a test register
        {"f3 0f 2b 00", 64, 0, 3},           // MOVNTSS (AMD)
        {"66 0f 78 c0 01 02", 64, -22, 0},   // EXTRQ (AMD): the EVEX-only entry
        {"8f e8 78 a2 c1 10", 64, 0, 2},     // XOP: taken as POP with a ModRM
        {"c4 e3 79 68 c1 20", 64, -22, 0},   // FMA4
    };
    for (const undefined_case &u : undefined) {
        // The bytes are streamed into the message because these rows have no name. Where ModRM or
        // suffix bytes are listed but the length is 2, as in "0f 0f c1 9e", the decoder stops
        // after the opcode and leaves the rest unread.
        ASSERT_EQ(decode(u.bytes, u.bits), u.result) << u.bytes;
        if (!u.result)
            EXPECT_EQ(in.length, u.length) << u.bytes;
    }
}

}  // namespace
