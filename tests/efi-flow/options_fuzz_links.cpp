// What the stub's option and load-option code links against beside itself,
// for the fuzzers of those parsers (efi-flow/options_fuzz.cpp,
// efi-data/initrd_options_fuzz.cpp): the stub's globals, the payload's build
// record, and plain answers from the steps they never reach (only the
// placement file's command-line scan runs).
#include <cstdlib>

#include "decompressor/unpack/unpack.h"
#include "efi-stub/efi_stub.h"

extern "C" {
void *efi_system_table;
const payload_constants_record payload_build_constants = {0x600000, 0x200000, 0x1000, 0x500000};
}
void *efi_loaded_image;
void *efi_dxe_services;
void *efi_memory_attribute;

u64 kaslr_get_random_long(const char *) { return 0; }
u64 unpack_kernel(u8 *, u64, unpack_error_fn) { return UNPACK_FAILED; }
void efi_decompress_error(const char *) {}
efi_status_t efi_alloc_random_slot(u64, u64, u64 *, u32, u32, u64, u64) { return EFI_OUT_OF_RESOURCES; }
efi_status_t efi_make_range_executable(u64, u64) { return EFI_SUCCESS; }
efi_status_t efi_rng_get_bytes(u64, u8 *) { return EFI_NOT_FOUND; }
boot_params *active_boot_params;
// The fuzzers' firmware is 64-bit only: the gate is never reached.
extern "C" u64 efi32_firmware_call(u64, u64, u64, u64, u64, u64, u64, u64, u64) { std::abort(); }
