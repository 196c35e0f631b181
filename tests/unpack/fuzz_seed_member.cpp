// fuzz_seed_member IN OUT: turns an unpack_fuzz input in wrapped mode (flag
// bit 0 set: the bytes after the 11-byte prefix are the decompressed data)
// into one in member mode whose gzip member the packer's compressor made:
// same prefix with the data's length and flag bit 0 clear, then the member.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tools/payload/payload_pack.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seed_member IN OUT\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::vector<uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!f || in.size() < 12 || !(in[8] & 1)) {
        std::fprintf(stderr, "fuzz_seed_member: %s: not a wrapped-mode fuzzer input\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> data(in.begin() + 11, in.end());
    std::vector<uint8_t> member;
    std::string err = payload::gzip_member(data, &member);
    if (!err.empty()) {
        std::fprintf(stderr, "fuzz_seed_member: %s\n", err.c_str());
        return 1;
    }
    std::vector<uint8_t> out(in.begin(), in.begin() + 11);
    for (int i = 0; i < 4; i++)
        out[i] = (uint8_t)(data.size() >> (8 * i));
    out[8] &= ~1;
    out.insert(out.end(), member.begin(), member.end());
    std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
    o.write((const char *)out.data(), (std::streamsize)out.size());
    if (!o) {
        std::fprintf(stderr, "fuzz_seed_member: %s: cannot be written\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
