// efi32_boot_args: the 32-bit firmware's processor state, saved once by a
// 32-bit EFI entry and reloaded by the mixed-mode gate for every firmware
// call. The offsets are shared by the assembly entries and C++.
#pragma once

#define EFI32_ARGS_GDTR 0         // 10-byte slot: u16 limit, u32 base, 4 zero bytes
#define EFI32_ARGS_IDTR 10        // same
#define EFI32_ARGS_CS 20          // u16
#define EFI32_ARGS_DS 22          // u16 (also ES, FS, GS, SS during calls)
#define EFI32_ARGS_ESP 24         // u32: ESP when efi32_entry_common begins
#define EFI32_ARGS_IMAGE_HANDLE 28
#define EFI32_ARGS_SYSTEM_TABLE 32
#define EFI32_ARGS_BOOT_PARAMS 36 // written only by efi32_handover_entry
#define EFI32_ARGS_SIZE 40

// The 32-bit entries hand the head code a scratch boot block on the
// firmware's stack, directly below the saved ESP.
#define EFI32_SCRATCH_BLOCK_SIZE 0x1000
#define EFI32_SCRATCH_ALIGNMENT 0x1000

// 32-bit EFI_UNSUPPORTED: a processor without long mode.
#define EFI32_UNSUPPORTED 0x80000003

#ifndef __ASSEMBLER__
#include "lib/types.h"

struct BOOT_PACKED efi32_boot_args_t {
    u8 gdtr[10];
    u8 idtr[10];
    u16 cs;
    u16 ds;
    u32 esp;
    u32 image_handle;
    u32 system_table;
    u32 boot_params;
};
static_assert(sizeof(efi32_boot_args_t) == EFI32_ARGS_SIZE);
static_assert(BOOT_OFFSET_OF(efi32_boot_args_t, cs) == EFI32_ARGS_CS);
static_assert(BOOT_OFFSET_OF(efi32_boot_args_t, esp) == EFI32_ARGS_ESP);
static_assert(BOOT_OFFSET_OF(efi32_boot_args_t, boot_params) == EFI32_ARGS_BOOT_PARAMS);

extern "C" efi32_boot_args_t efi32_boot_args;
#endif
