// Shared helpers of the unpacker's host tests: the real test-kernel payload
// as the build made it, output buffers, a boot_fatal that returns control
// to the test, and the expected effect of relocation computed from the
// kernel's own relocation records.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "decompressor/unpack/unpack.h"

namespace unpack_test {

std::vector<uint8_t> read_file(const std::string &path);
// key=value lines of payload.constants, numbers parsed as hexadecimal.
std::map<std::string, uint64_t> read_constants(const std::string &path);

// A 2 MiB-aligned buffer filled with a pattern.
struct out_buffer {
    uint8_t *data = nullptr;
    size_t size = 0;
    explicit out_buffer(size_t n, uint8_t fill = 0xa5);
    ~out_buffer();
    out_buffer(const out_buffer &) = delete;
    out_buffer &operator=(const out_buffer &) = delete;
};

// The last message passed to boot_fatal or to the error callback.
struct captured {
    std::string fatal;
    std::vector<std::string> errors;
    std::jmp_buf env;
    bool armed = false;
};
captured &capture();
void record_error(const char *message);

// Runs unpack_kernel_from; a boot_fatal inside ends it and sets
// capture().fatal. Returns the unpacker's result, or UNPACK_FAILED - 1 when
// it stopped in boot_fatal.
constexpr uint64_t STOPPED = UNPACK_FAILED - 1;
uint64_t run_unpack(const payload_source *src, uint8_t *output, uint64_t virt_addr);

// Resets the boot heap to its never-used state.
void heap_reset();

// Fields that relocating by delta changes, from the ELF's relocation
// records: offset in the placed kernel -> (width, +1 or -1).
struct field_change {
    unsigned width;
    int sign;
};
std::map<uint64_t, field_change> expected_changes(const std::vector<uint8_t> &elf);

// A gzip member around data, made by the packer's compressor, FLG 0.
std::vector<uint8_t> gzip(const std::vector<uint8_t> &data);

} // namespace unpack_test
