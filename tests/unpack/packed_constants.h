// The build record payload-pack writes for a packed payload
// (payload_constants.S), as the unpacker's tests and fuzzer hand it over.
#pragma once

#include "decompressor/unpack/unpack.h"
#include "tools/payload/payload_pack.h"

namespace unpack_test {

inline payload_constants_record constants_of(const payload::packed_payload &p)
{
    payload_constants_record c = {};
    c.kernel_image_footprint = p.layout.footprint;
    c.kernel_text_size = p.layout.text_size;
    c.payload_input_length = (uint32_t)p.gzip.size();
    c.payload_output_length = (uint32_t)p.output_length;
    return c;
}

} // namespace unpack_test
