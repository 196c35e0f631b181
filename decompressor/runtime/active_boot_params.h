// The boot_params block in use. The extraction driver sets it first thing;
// the EFI stub sets it on its road; the paging switch and the identity-map
// set-up store their argument in it. Read by the option search, the console
// cursor, the randomisation, the EFI-information routines, the page tables
// and the SEV code. Null until someone sets it.
#pragma once

#include "boot/bootparam.h"

extern boot_params *active_boot_params;
