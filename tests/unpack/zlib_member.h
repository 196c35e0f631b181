// A gzip member made by zlib's deflate, for the benchmarks that compare
// unpacking (and sizes) against what zlib makes of the same bytes.
#pragma once

#include <cstdint>
#include <vector>

// Raw deflate at the given level (window 15, memLevel 8, default strategy)
// between an 18-byte gzip header and trailer; the trailer's CRC is left 0
// (the unpacker never reads it), ISIZE is filled in.
std::vector<uint8_t> zlib_gzip_member(const std::vector<uint8_t> &data, int level);
