// Fuzz target: random bytes in both modes. Every input gets a result (0,
// -22 or -61); a successful decode never claims more bytes than the buffer
// (or 15) holds and its parts add up to its length. AddressSanitizer catches
// any read past the buffer, which libFuzzer hands over as an exact
// allocation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "confidential/decoder/insn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready;
    if (!ready) {
        inat_tables_init();
        ready = true;
    }
    for (int mode = 0; mode < 2; mode++) {
        insn in;
        int err = insn_decode(&in, data, (int)(size > 64 ? 64 : size), mode ? INSN_MODE_64 : INSN_MODE_32);
        if (err != 0 && err != INSN_ERR_INVALID && err != INSN_ERR_NODATA)
            abort();
        if (err)
            continue;
        size_t cap = size < INSN_MAX_LENGTH ? size : INSN_MAX_LENGTH;
        if (in.length == 0 || in.length > cap)
            abort();
        int sum = in.emulate_prefix_size + in.prefixes.nbytes + in.rex_prefix.nbytes + in.vex_prefix.nbytes +
                  in.opcode.nbytes + in.modrm.nbytes + in.sib.nbytes + in.displacement.nbytes +
                  in.immediate1.nbytes + in.immediate2.nbytes;
        if (sum != in.length || in.next_byte != data + in.length)
            abort();
        if (in.opnd_bytes != 2 && in.opnd_bytes != 4 && in.opnd_bytes != 8)
            abort();
    }
    return 0;
}
