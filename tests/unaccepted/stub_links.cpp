// What the stub's main-flow objects that the table tests link (the system
// table and the failure exit live beside the main routine) take from the
// rest of the image: never reached by these tests.
#include <cstdlib>

#include "decompressor/unpack/unpack.h"
#include "efi-stub/efi_stub.h"

extern "C" {
const payload_constants_record payload_build_constants = {0, 0, 0, 0};
const u64 kernel_reloc_limit = 0;
const u8 kernel_payload[16] = {0x1f, 0x8b, 8};
}

u64 unpack_kernel(u8 *, u64, unpack_error_fn) { std::abort(); }

void efi_enter_kernel(u64, boot_params *) { std::abort(); }
