// unpack_kernel over the running image's own payload and build constants.
#include "decompressor/unpack/unpack.h"

u64 unpack_kernel(u8 *output, u64 virt_addr, unpack_error_fn error)
{
    payload_source src = {kernel_payload, &payload_build_constants, kernel_reloc_limit};
    return unpack_kernel_from(&src, output, virt_addr, error);
}
