// One gzip member made by libdeflate at its strongest level: header 1f 8b 08,
// FLG 0, MTIME 0, CRC32 and ISIZE in the trailer. The image inflates it with
// zlib; any deflate stream will do, so the packer takes the smallest.
#include <libdeflate.h>

#include "tools/payload/elf_view.h"
#include "tools/payload/payload_pack.h"

namespace payload {

namespace {

struct compressor_holder {
    libdeflate_compressor *c;
    ~compressor_holder() { libdeflate_free_compressor(c); }
};

} // namespace

std::string gzip_member(const std::vector<uint8_t> &data, std::vector<uint8_t> *out)
{
    compressor_holder h = {libdeflate_alloc_compressor(GZIP_LEVEL)};
    if (!h.c)
        return "libdeflate refused to start a compressor at level " + std::to_string(GZIP_LEVEL);
    std::vector<uint8_t> buf(libdeflate_gzip_compress_bound(h.c, data.size()));
    size_t produced = libdeflate_gzip_compress(h.c, data.data(), data.size(), buf.data(), buf.size());
    if (produced == 0)
        return "libdeflate failed to compress the payload";
    buf.resize(produced);
    if (buf.size() < 18 || buf[0] != 0x1f || buf[1] != 0x8b || buf[2] != 8 || buf[3] != 0)
        return "libdeflate produced an unexpected gzip header";
    *out = std::move(buf);
    return "";
}

uint64_t extraction_margin(uint64_t output_length, uint64_t input_length)
{
    uint64_t need = output_length + output_length / 256 + 0x20000;
    uint64_t margin = need > input_length ? need - input_length : 0;
    return (margin + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
}

uint64_t destination_size(uint64_t output_length, uint64_t footprint)
{
    uint64_t n = output_length > footprint ? output_length : footprint;
    return (n + SEGMENT_ALIGN - 1) & ~(SEGMENT_ALIGN - 1);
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
    std::vector<uint8_t> data;
    err = loaded_image(elf, &data);
    if (!err.empty())
        return err;
    p.elf_length = data.size();
    std::vector<uint8_t> table = reloc_table_bytes(p.lists);
    data.insert(data.end(), table.begin(), table.end());
    p.output_length = data.size();
    // The unpacker bounds its output by this length; 0 would mean no bound.
    if (p.output_length == 0)
        return "the payload would be empty";
    if (destination_size(p.output_length, p.layout.footprint) > MAX_KERNEL_NEEDED)
        return "the kernel needs " + hex(destination_size(p.output_length, p.layout.footprint)) +
               " bytes at its destination (decompressed payload " + hex(p.output_length) +
               ", footprint " + hex(p.layout.footprint) + "); the 1 GiB kernel mapping holds at most " +
               hex(MAX_KERNEL_NEEDED) + " above its 16 MiB start";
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
