// The decompressor's main routine on the boot-protocol road: prepares
// boot_params, brings up the early console, finds the ACPI root pointer,
// chooses and checks the destination, unpacks the kernel proper and returns
// the physical address of its entry point.
#pragma once

#include "decompressor/extract/boot_params_sanitize.h"
#include "lib/types.h"

struct boot_params;

// Never returns on failure (every failure ends in boot_fatal).
extern "C" u64 extract_payload(boot_params *bp, u8 *output);

#define EXTRACT_MSG_PHYS_ALIGN "Destination physical address inappropriately aligned"
#define EXTRACT_MSG_VIRT_ALIGN "Destination virtual address inappropriately aligned"
#define EXTRACT_MSG_TOO_LARGE "Destination address too large"
#define EXTRACT_MSG_VIRT_RANGE "Destination virtual address is beyond the kernel mapping area"
#define EXTRACT_MSG_NMI "Spurious early NMIs ignored: "
