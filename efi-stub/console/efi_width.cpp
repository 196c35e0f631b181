// The firmware-width flag: 1 in the image file (64-bit firmware, or no
// firmware at all); a 32-bit EFI entry clears it and nothing sets it back.
#include "efi/efi_call.h"

extern "C" {
u8 efi_is_native_64bit = 1;
}
