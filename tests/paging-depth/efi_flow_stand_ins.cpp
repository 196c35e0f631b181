// The main flow's neighbours that the stub's objects name but the
// paging-switch tests never reach: the payload's build record, the unpacker
// and the jump into the kernel proper.
#include <cstdlib>

#include "decompressor/unpack/unpack.h"
#include "efi-stub/efi_stub.h"

extern "C" {
const payload_constants_record payload_build_constants = {0, 0, 0, 0};
}

u64 unpack_kernel(u8 *, u64, unpack_error_fn) { std::abort(); }
void efi_enter_kernel(u64, boot_params *) { std::abort(); }
