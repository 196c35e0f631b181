// The unpacker's sequence: heap set-up, gzip/inflate stage, segment
// placement, relocation.
#include "decompressor/runtime/boot_heap.h"
#include "decompressor/unpack/unpack.h"

#include "zlib.h"

u64 unpack_kernel_from(const payload_source *src, u8 *output, u64 virt_addr, unpack_error_fn error)
{
    if (boot_heap_start == 0) {
        boot_heap_start = (u64)(uptr)boot_heap_area;
        boot_heap_end = boot_heap_start + BOOT_HEAP_SIZE;
    }
    const payload_constants_record *c = src->constants;
    if (!output) {
        error(UNPACK_MSG_NO_OUTPUT);
        return UNPACK_FAILED;
    }
    // A zero length would leave the inflate without an output bound and
    // start the relocation walk before the buffer.
    if (c->payload_output_length == 0) {
        error(UNPACK_MSG_NO_LENGTH);
        return UNPACK_FAILED;
    }
    z_stream_s *strm = (z_stream_s *)boot_heap_alloc((int)sizeof(z_stream_s));
    if (!strm) {
        error(UNPACK_MSG_NO_ZSTREAM);
        return UNPACK_FAILED;
    }
    u8 *workspace = (u8 *)boot_heap_alloc(UNPACK_WORKSPACE_SIZE);
    if (!workspace) {
        error(UNPACK_MSG_NO_WORKSPACE);
        boot_heap_free(strm);
        return UNPACK_FAILED;
    }
    int rc = gunzip_payload(strm, workspace, src->input, c->payload_input_length, output,
                            c->payload_output_length, error);
    boot_heap_free(workspace);
    boot_heap_free(strm);
    if (rc != 0)
        return UNPACK_FAILED;

    u64 buffer_size = c->payload_output_length > c->kernel_image_footprint ? c->payload_output_length
                                                                          : c->kernel_image_footprint;
    u64 entry = place_load_segments(output, c->payload_output_length, buffer_size);
    apply_relocations(output, virt_addr, c->payload_output_length, src->reloc_limit, buffer_size);
    return entry - KERNEL_LOAD_PHYS;
}
