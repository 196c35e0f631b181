// One gzip member with the system's zlib: header 1f 8b 08, FLG 0, MTIME 0.
#include <zlib.h>

#include "tools/payload/payload_pack.h"

namespace payload {

std::string gzip_member(const std::vector<uint8_t> &data, std::vector<uint8_t> *out)
{
    z_stream s = {};
    // Window bits 15 + 16: a gzip wrapper with zlib's default header.
    if (deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return "zlib refused to start a gzip member";
    std::vector<uint8_t> buf(deflateBound(&s, data.size()) + 64);
    s.next_in = const_cast<Bytef *>(data.data());
    s.next_out = buf.data();
    // Fed in pieces that fit zlib's unsigned int counts.
    uint64_t in_left = data.size();
    int rc = Z_OK;
    while (rc == Z_OK) {
        uInt in_chunk = in_left > 0x40000000 ? 0x40000000 : (uInt)in_left;
        s.avail_in = in_chunk;
        uint64_t out_left = buf.size() - s.total_out;
        s.avail_out = out_left > 0x40000000 ? 0x40000000 : (uInt)out_left;
        rc = deflate(&s, in_chunk == in_left ? Z_FINISH : Z_NO_FLUSH);
        in_left -= in_chunk - s.avail_in;
    }
    uint64_t produced = s.total_out;
    deflateEnd(&s);
    if (rc != Z_STREAM_END)
        return "zlib failed to compress the payload (" + std::to_string(rc) + ")";
    buf.resize(produced);
    if (buf.size() < 18 || buf[0] != 0x1f || buf[1] != 0x8b || buf[2] != 8 || buf[3] != 0)
        return "zlib produced an unexpected gzip header";
    *out = std::move(buf);
    return "";
}

uint64_t extraction_margin(uint64_t output_length, uint64_t input_length)
{
    uint64_t need = output_length + output_length / 256 + 0x20000;
    uint64_t margin = need > input_length ? need - input_length : 0;
    return (margin + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
}

std::string pack_kernel(const std::vector<uint8_t> &elf, packed_payload *out)
{
    packed_payload p;
    std::string err = check_layout(elf, &p.layout);
    if (!err.empty())
        return err;
    err = build_reloc_lists(elf, p.layout, &p.lists);
    if (!err.empty())
        return err;
    std::vector<uint8_t> data = elf;
    std::vector<uint8_t> table = reloc_table_bytes(p.lists);
    data.insert(data.end(), table.begin(), table.end());
    p.elf_length = elf.size();
    p.output_length = data.size();
    // The unpacker bounds its output by this length; 0 would mean no bound.
    if (p.output_length == 0)
        return "the payload would be empty";
    if (p.output_length > 0xffffffffu)
        return "the payload's decompressed length " + std::to_string(p.output_length) +
               " does not fit the 32-bit payload_output_length";
    err = gzip_member(data, &p.gzip);
    if (!err.empty())
        return err;
    if (p.gzip.size() > 0xffffffffu)
        return "the compressed payload does not fit the 32-bit payload_input_length";
    p.extraction_margin = extraction_margin(p.output_length, p.gzip.size());
    *out = std::move(p);
    return "";
}

} // namespace payload
