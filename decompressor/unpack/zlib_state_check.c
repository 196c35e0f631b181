/* Build-time check that zlib's inflate state fits the part of the
 * unpacker's workspace set aside for it (UNPACK_INFLATE_STATE_MAX in
 * decompressor/unpack/unpack.h). No code, no data. */
#include "zutil.h"
#include "inftrees.h"
#include "inflate.h"

_Static_assert(sizeof(struct inflate_state) <= 0x2000,
               "zlib's inflate state outgrew the unpacker's workspace");
