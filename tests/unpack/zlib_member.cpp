/*
 * Wraps one raw deflate run in hand-written gzip bytes, with negative window bits keeping zlib
 * from adding a header and trailer of its own, and ends the process if the compression fails.
 */
#include "tests/unpack/zlib_member.h"

#include <cstdio>
#include <cstdlib>

#include "zlib.h"

namespace {

voidpf heap_alloc(voidpf, uInt items, uInt size)
{
    return std::calloc(items, size);
}

void heap_free(voidpf, voidpf p)
{
    std::free(p);
}

} // namespace

std::vector<uint8_t> zlib_gzip_member(const std::vector<uint8_t> &data, int level)
{
    z_stream s = {};
    s.zalloc = heap_alloc;
    s.zfree = heap_free;
    deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // XFL 2 marks the strongest level, as zlib's own gzip wrapper writes it.
    std::vector<uint8_t> out = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, (uint8_t)(level == 9 ? 2 : 0), 3};
    // deflateBound needs the initialised stream; a buffer of that size lets the single Z_FINISH
    // call reach Z_STREAM_END.
    std::vector<uint8_t> buf(deflateBound(&s, data.size()));
    s.next_in = const_cast<Bytef *>(data.data());
    s.avail_in = (uInt)data.size();
    s.next_out = buf.data();
    s.avail_out = (uInt)buf.size();
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) {
        std::fprintf(stderr, "zlib could not compress the payload\n");
        std::exit(1);
    }
    out.insert(out.end(), buf.begin(), buf.begin() + s.total_out);
    deflateEnd(&s);
    uint32_t isize = (uint32_t)data.size();
    for (int i = 0; i < 4; i++)
        out.push_back(0);
    // Low byte first: a length of 0x12345 gives 45 23 01 00.
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)(isize >> (8 * i)));
    return out;
}
