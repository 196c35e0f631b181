// The kernel payload and its unpacker.
//
// kernel_payload is one gzip member in the image: an ELF64 kernel followed
// by kernel_reloc_table (three zero-terminated u32 lists). unpack_kernel
// inflates it into output (raw inflate, zlib state from the boot heap, the
// output buffer itself as history), moves the PT_LOAD segments to
// output + p_paddr - KERNEL_LOAD_PHYS, applies the relocation lists for
// virt_addr and returns the entry's offset from output.
#pragma once

#include "lib/types.h"

#define KERNEL_LOAD_PHYS 0x1000000ull
#define KERNEL_LINK_VIRT 0xffffffff81000000ull
#define ELF_PHDR_SIZE 56
#define ELF_EHDR_SIZE 64
#define UNPACK_FAILED (~0ull)

// The build record that sizes the destination (written by the packer into
// the image's read-only data).
struct payload_constants_record {
    u64 kernel_image_footprint;
    u64 kernel_text_size;
    u32 payload_input_length;
    u32 payload_output_length;
};
static_assert(sizeof(payload_constants_record) == 24, "payload_build_constants layout");
static_assert(BOOT_OFFSET_OF(payload_constants_record, payload_input_length) == 16, "layout");

typedef void (*unpack_error_fn)(const char *message);

#pragma GCC visibility push(hidden)
extern "C" {
// From the packer's generated objects (tools/payload.cmake).
extern const payload_constants_record payload_build_constants;
extern const u64 kernel_reloc_limit;
extern const u8 kernel_payload[];
}
#pragma GCC visibility pop

// Messages, exactly as the unpacker passes them.
#define UNPACK_MSG_NO_OUTPUT "Out of memory while allocating output buffer"
#define UNPACK_MSG_NO_ZSTREAM "Out of memory while allocating z_stream"
#define UNPACK_MSG_NO_WORKSPACE "Out of memory while allocating workspace"
#define UNPACK_MSG_NOT_GZIP "Not a gzip file"
#define UNPACK_MSG_HEADER "header error"
#define UNPACK_MSG_READ "read error"
#define UNPACK_MSG_INFLATE "uncompression error"
#define UNPACK_MSG_NO_LENGTH "Payload output length is zero"
#define UNPACK_MSG_NOT_ELF "Kernel is not a valid ELF file"
#define UNPACK_MSG_NO_PHDRS "Failed to allocate space for phdrs"
#define UNPACK_MSG_ALIGN "Alignment of LOAD segment isn't multiple of 2MB"
#define UNPACK_MSG_PHDRS_OUTSIDE "Program headers outside of kernel image"
#define UNPACK_MSG_SEGMENT_OUTSIDE "LOAD segment outside of kernel image"
#define UNPACK_MSG_REL32 "32-bit relocation outside of kernel!\n"
#define UNPACK_MSG_INV32 "inverse 32-bit relocation outside of kernel!\n"
#define UNPACK_MSG_REL64 "64-bit relocation outside of kernel!\n"
#define UNPACK_MSG_TABLE_OUTSIDE "Relocation table runs outside of kernel image\n"

// zlib's stream record comes from the boot heap; so does the workspace:
// the inflate state and the 32 KiB history window that zlib keeps for a
// stream it may be asked to continue (the output buffer holds the whole
// history, but zlib still copies its tail there at the end of a call).
#define UNPACK_INFLATE_STATE_MAX 0x2000
#define UNPACK_INFLATE_WINDOW 0x8000
#define UNPACK_WORKSPACE_SIZE (UNPACK_INFLATE_STATE_MAX + UNPACK_INFLATE_WINDOW)

// Where one unpacking reads its payload and constants from: the running
// image (unpack_kernel) or a test's own.
struct payload_source {
    const u8 *input;
    const payload_constants_record *constants;
    u64 reloc_limit;
};

// output: 2 MiB-aligned, at least max(payload_output_length,
// kernel_image_footprint) bytes. Result: e_entry - KERNEL_LOAD_PHYS, or
// UNPACK_FAILED after the gzip/inflate stage failed and error returned.
// ELF and relocation failures end in boot_fatal.
u64 unpack_kernel(u8 *output, u64 virt_addr, unpack_error_fn error);
u64 unpack_kernel_from(const payload_source *src, u8 *output, u64 virt_addr, unpack_error_fn error);

// The steps. gunzip_payload returns 0 when the member inflated to its end,
// -1 otherwise (after calling error once, except for a refused zlib
// initialisation).
struct z_stream_s;
int gunzip_payload(z_stream_s *strm, u8 *workspace, const u8 *input, u32 input_length, u8 *output,
                   u32 output_limit, unpack_error_fn error);
// Returns e_entry from the header it saved first.
u64 place_load_segments(u8 *output, u32 output_length, u64 buffer_size);
// Targets up to output + reloc_limit (included) are applied; a field must
// also fit inside the buffer_size bytes of output.
void apply_relocations(u8 *output, u64 virt_addr, u32 output_length, u64 reloc_limit, u64 buffer_size);

// Input refill for a reader that holds all its input: always -1.
long nofill(void *buf, unsigned long len);
