// Gzip header checks and raw inflate of the payload straight into the
// output buffer. zlib's allocations are carved from the workspace block that
// the caller took from the boot heap; zlib never frees them one by one.
#include "decompressor/unpack/unpack.h"

#include "zlib.h"

namespace {

// Bump arena over the workspace (state first, then the history window).
struct inflate_arena {
    u8 *next;
    u8 *end;
};

inflate_arena arena;

voidpf arena_alloc(voidpf opaque, uInt items, uInt size)
{
    (void)opaque;
    u64 bytes = ((u64)items * size + 15) & ~15ull;
    if (bytes > (u64)(arena.end - arena.next))
        return Z_NULL;
    u8 *p = arena.next;
    arena.next += bytes;
    return p;
}

void arena_free(voidpf opaque, voidpf address)
{
    (void)opaque;
    (void)address;
}

// Steps over the fixed header and, when FLG.FNAME is set, the NUL-terminated
// name. Returns false after reporting.
bool skip_gzip_header(const u8 *input, u32 input_length, const u8 **next, u32 *left,
                      unpack_error_fn error)
{
    if ((s32)input_length <= 9 || input[0] != 0x1f || input[1] != 0x8b || input[2] != 8) {
        error(UNPACK_MSG_NOT_GZIP);
        return false;
    }
    const u8 *p = input + 10;
    u32 n = input_length - 10;
    if (input[3] & 0x08) {
        for (;;) {
            if (n == 0) {
                error(UNPACK_MSG_HEADER);
                return false;
            }
            u8 c = *p++;
            n--;
            if (c == 0)
                break;
        }
    }
    *next = p;
    *left = n;
    return true;
}

} // namespace

long nofill(void *buf, unsigned long len)
{
    (void)buf;
    (void)len;
    return -1;
}

int gunzip_payload(z_stream_s *strm, u8 *workspace, const u8 *input, u32 input_length, u8 *output,
                   u32 output_limit, unpack_error_fn error)
{
    const u8 *next;
    u32 left;
    if (!skip_gzip_header(input, input_length, &next, &left, error))
        return -1;

    arena.next = workspace;
    arena.end = workspace + UNPACK_WORKSPACE_SIZE;
    strm->zalloc = arena_alloc;
    strm->zfree = arena_free;
    strm->opaque = Z_NULL;
    strm->next_in = (z_const Bytef *)next;
    strm->avail_in = left;
    strm->next_out = output;
    strm->avail_out = output_limit;
    if (inflateInit2(strm, -MAX_WBITS) != Z_OK)
        return -1;

    int result = -1;
    for (;;) {
        if (strm->avail_in == 0) {
            error(UNPACK_MSG_READ);
            break;
        }
        int rc = inflate(strm, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            result = 0;
            break;
        }
        if (rc != Z_OK) {
            error(UNPACK_MSG_INFLATE);
            break;
        }
    }
    inflateEnd(strm);
    return result;
}
