// The last checks of the destination on the boot-protocol road, after the
// placement has settled it: it must be RAM of the memory table, and it must
// not overwrite anything the loader handed over. Both matter most when the
// placement left the head code's output in place (no slot found, or
// "nokaslr"): then nothing else has looked at that memory.
#pragma once

#include "boot/bootparam.h"

// Fatal (boot_fatal) with one of the messages below when [output, output +
// needed) is not covered by RAM records of bp's memory table (not judged
// when the table is empty), or overlaps the initial RAM disk, the command
// line, bp itself, a setup-data node (header and data) or the data an
// indirect setup-data node names.
void check_destination_memory(const boot_params *bp, u64 output, u64 needed);

// Fatal with EXTRACT_MSG_INITRD_UNDER_IMAGE when the initial RAM disk lies
// in [input, window_end): from the compressed payload of the running
// decompressor to the end of the area the boot protocol reserves for the
// kernel (head output + init_size), which the entries' page tables and the
// image's copy of itself have already written. The loader broke the
// protocol, and the disk is damaged whatever the destination.
void check_initrd_clear_of_image(const boot_params *bp, u64 input, u64 window_end);

#define EXTRACT_MSG_INITRD_UNDER_IMAGE "The initrd lies where the decompressor moved itself: it is damaged"
#define EXTRACT_MSG_NOT_RAM "Destination is not in RAM (too little memory for the kernel)"
#define EXTRACT_MSG_OVER_INITRD "Destination overlaps the initrd"
#define EXTRACT_MSG_OVER_CMDLINE "Destination overlaps the command line"
#define EXTRACT_MSG_OVER_BOOT_PARAMS "Destination overlaps boot_params"
#define EXTRACT_MSG_OVER_SETUP_DATA "Destination overlaps setup_data"
