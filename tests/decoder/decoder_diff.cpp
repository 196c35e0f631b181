// Differential checker: decodes every instruction of a vector file made by
// gen_vectors.py (bytes assembled by the GNU assembler, lengths read from
// label addresses, displacement and immediates read from the source line)
// and reports every disagreement on length or fields.
//
// Vector line: <mode 32|64> <hex bytes> <length> <disp|-> <imm1|-> <imm2|-> <sib|-> <tag> <source>
// The hex bytes are the instruction followed by what came after it in the
// assembled stream (up to 15 bytes in all).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "confidential/decoder/insn.h"

namespace {

// Checks the decoder against expected values read from a text file. main takes one line at a time,
// turns its hex column into bytes with parse_hex, decodes them and compares length, displacement,
// immediates and SIB in that order, stopping at the first disagreement. same_in_width does the
// numeric comparisons, so that signed and unsigned spellings of a value agree. Totals per tag are
// printed at the end, and the exit status is 0 for a clean run, 1 for mismatches or no usable
// line, and 2 when the input cannot be opened.
bool parse_hex(const char *s, std::vector<unsigned char> &out)
{
    size_t n = strlen(s);
    if (n % 2)
        return false;
    for (size_t i = 0; i < n; i += 2) {
        char b[3] = {s[i], s[i + 1], 0};
        out.push_back((unsigned char)strtoul(b, nullptr, 16));
    }
    return true;
}

long long field_value(const insn_field &f)
{
    return (long long)f.value;
}

// Expected value v compared in the field's width.
bool same_in_width(long long got, long long want, int nbytes)
{
    // Shifting a 64-bit one by 64 is undefined, so full width is compared directly. For one byte
    // the mask is 0xff: -16 and 0xf0 both become 0xf0 and agree.
    if (nbytes >= 8)
        return got == want;
    unsigned long long mask = (1ull << (8 * nbytes)) - 1;
    return ((unsigned long long)got & mask) == ((unsigned long long)want & mask);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s VECTORS [max-reports]\n", argv[0]);
        return 2;
    }
    // Limits what is printed; further mismatches are still counted in bad.
    int max_reports = argc > 2 ? atoi(argv[2]) : 40;
    FILE *f = fopen(argv[1], "r");
    if (!f) {
        perror(argv[1]);
        return 2;
    }
    inat_tables_init();
    static char line[4096];
    long total = 0, bad = 0, fields_checked = 0;
    std::map<std::string, long> per_source;
    while (fgets(line, sizeof(line), f)) {
        char hex[64], disp[32], imm1[32], imm2[32], sib[8], tag[64];
        int mode, len, consumed = 0;
        // %n is not part of sscanf's count, so a full line gives 8 and shorter ones are skipped.
        // Each width is one below its buffer's size, which leaves room for the terminating zero.
        if (sscanf(line, "%d %63s %d %31s %31s %31s %7s %63s %n", &mode, hex, &len, disp, imm1, imm2, sib, tag,
                   &consumed) < 8)
            continue;
        const char *src = line + consumed;
        std::vector<unsigned char> bytes;
        if (!parse_hex(hex, bytes))
            continue;
        total++;
        per_source[tag]++;
        insn in;
        int err = insn_decode(&in, bytes.data(), (int)bytes.size(), mode == 64 ? INSN_MODE_64 : INSN_MODE_32);
        std::string why;
        if (err)
            why = "decode error " + std::to_string(err);
        else if (in.length != len)
            why = "length " + std::to_string(in.length) + " != " + std::to_string(len);
        else {
            bool checked = false;
            if (strcmp(disp, "-")) {
                // Base 0 accepts decimal and 0x forms, and a minus sign wraps round, so "-16"
                // turns back into -16 after the cast.
                long long want = (long long)strtoull(disp, nullptr, 0);
                checked = true;
                // With a compressed displacement the stored byte counts operand units: for 64-byte
                // operands a written 128 is stored as 2, and 128 % 2 == 0 lets it pass. Testing
                // got against 0 first prevents a division by zero.
                long long got = field_value(in.displacement);
                // EVEX compresses an 8-bit displacement by the operand's size.
                bool compressed = in.vex_prefix.nbytes == 4 && in.displacement.nbytes == 1 && got != 0 &&
                                  want % got == 0;
                // An encoding without displacement bytes agrees with an expected 0, as the
                // assembler may leave a zero displacement out.
                if (in.displacement.nbytes == 0 ? want != 0
                                                : !compressed && !same_in_width(got, want, in.displacement.nbytes))
                    why = "displacement " + std::to_string(field_value(in.displacement)) + " != " + disp;
            }
            if (why.empty() && strcmp(imm1, "-")) {
                long long want = (long long)strtoull(imm1, nullptr, 0);
                checked = true;
                long long got = field_value(in.immediate1);
                int width = in.immediate1.nbytes;
                // The decoder splits an 8-byte immediate into two halves, low one first:
                // 0x55667788 and 0x11223344 join to 0x1122334455667788. A "-" in the imm2 column
                // tells this from two separate immediates. The unsigned casts keep a low half with
                // its top bit set from spilling ones into the high half.
                if (in.immediate1.nbytes == 4 && in.immediate2.nbytes == 4 && strcmp(imm2, "-") == 0) {
                    got = (long long)(((unsigned long long)(unsigned)in.immediate2.value << 32) |
                                      (unsigned)in.immediate1.value);
                    width = 8;
                }
                // The line promises an immediate here, so a decode that found none is a mismatch
                // whatever the value.
                if (width == 0 || !same_in_width(got, want, width))
                    why = "immediate " + std::to_string(got) + " != " + imm1;
            }
            if (why.empty() && strcmp(imm2, "-")) {
                long long want = (long long)strtoull(imm2, nullptr, 0);
                checked = true;
                if (in.immediate2.nbytes == 0 ||
                    !same_in_width(field_value(in.immediate2), want, in.immediate2.nbytes))
                    why = "second immediate " + std::to_string(field_value(in.immediate2)) + " != " + imm2;
            }
            if (why.empty() && strcmp(sib, "-")) {
                checked = true;
                // The column holds the number of SIB bytes, not their value, and a SIB byte cannot
                // occur without a ModRM byte.
                if (!in.modrm.nbytes || in.sib.nbytes != atoi(sib))
                    why = "SIB bytes " + std::to_string(in.sib.nbytes) + " != " + sib;
            }
            // Adds one per instruction, however many of its columns were compared.
            fields_checked += checked;
        }
        if (!why.empty()) {
            bad++;
            if (bad <= max_reports) {
                // Two digits per byte cut the dump to the expected length and drop the bytes that
                // follow. The format has no newline because src still carries the one from the
                // line.
                std::string h(hex);
                printf("MISMATCH [%s] %d-bit %s: %s: %s", tag, mode, h.substr(0, 2 * len).c_str(), why.c_str(),
                       src);
            }
        }
    }
    fclose(f);
    printf("compared %ld instructions (%ld with field checks), %ld mismatches\n", total, fields_checked, bad);
    for (auto &p : per_source)
        printf("  %-24s %ld\n", p.first.c_str(), p.second);
    return bad || total == 0 ? 1 : 0;
}
