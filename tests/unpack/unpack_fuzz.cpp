// libFuzzer target over the unpacker's input. The first bytes choose the
// build constants and the virtual offset; the rest is either the gzip member
// itself or, in wrapped mode, the decompressed data, which the harness puts
// into stored deflate blocks so that the ELF and relocation stages see
// arbitrary bytes. The output buffer is exactly as large as the contract
// asks (max(output length, footprint)), so AddressSanitizer catches any
// write or read past it.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decompressor/runtime/boot_heap.h"
#include "decompressor/unpack/unpack.h"

namespace {

std::jmp_buf fatal_env;

void ignore_error(const char *) {}

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// A gzip member holding body in stored blocks (trailer not checked).
std::vector<uint8_t> stored_member(const uint8_t *body, size_t n)
{
    std::vector<uint8_t> m = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    size_t pos = 0;
    do {
        size_t chunk = n - pos > 0xffff ? 0xffff : n - pos;
        bool last = pos + chunk == n;
        m.push_back(last ? 1 : 0);
        m.push_back((uint8_t)chunk);
        m.push_back((uint8_t)(chunk >> 8));
        m.push_back((uint8_t)~chunk);
        m.push_back((uint8_t)(~chunk >> 8));
        m.insert(m.end(), body + pos, body + pos + chunk);
        pos += chunk;
    } while (pos < n);
    for (int i = 0; i < 8; i++)
        m.push_back(0);
    return m;
}

} // namespace

void boot_fatal(const char *message)
{
    (void)message;
    std::longjmp(fatal_env, 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 11)
        return 0;
    uint32_t out_len = le32(data) % (1u << 20);
    uint32_t footprint = le32(data + 4) % (1u << 20);
    uint8_t flags = data[8];
    uint64_t limit = ((uint64_t)data[9] | (uint64_t)data[10] << 8) * 64;
    const uint8_t *rest = data + 11;
    size_t rest_len = size - 11;

    std::vector<uint8_t> member;
    if (flags & 1) {
        member = stored_member(rest, rest_len);
        out_len = (uint32_t)rest_len;
    } else {
        member.assign(rest, rest + rest_len);
    }
    payload_constants_record c = {};
    c.kernel_image_footprint = footprint;
    c.payload_input_length = (uint32_t)member.size();
    c.payload_output_length = out_len;
    size_t buffer = out_len > footprint ? out_len : footprint;
    // The build never sets a relocation limit beyond the kernel's footprint.
    if (limit > buffer)
        limit = buffer;
    uint8_t *output = (uint8_t *)std::malloc(buffer ? buffer : 1);
    payload_source src = {member.data(), &c, limit};
    uint64_t virt = KERNEL_LOAD_PHYS + (uint64_t)((flags >> 1) & 0x3f) * 0x200000;

    boot_heap_start = 0;
    boot_heap_end = 0;
    boot_heap_next = 0;
    boot_heap_live = 0;
    if (setjmp(fatal_env) == 0)
        unpack_kernel_from(&src, output, virt, ignore_error);
    std::free(output);
    return 0;
}
