// Fixed-width integer types for every flavour (image, setup-16, module, host).
// Built from the compiler's own type macros so that no C library header is
// needed, including under -nostdinc.
#pragma once

typedef __UINT8_TYPE__ u8;
typedef __UINT16_TYPE__ u16;
typedef __UINT32_TYPE__ u32;
typedef __UINT64_TYPE__ u64;
typedef __INT8_TYPE__ s8;
typedef __INT16_TYPE__ s16;
typedef __INT32_TYPE__ s32;
typedef __INT64_TYPE__ s64;
typedef __UINTPTR_TYPE__ uptr;
typedef __SIZE_TYPE__ usize;

#define BOOT_PACKED __attribute__((packed))
#define BOOT_NORETURN __attribute__((noreturn))
#define BOOT_UNUSED __attribute__((unused))

#define BOOT_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define BOOT_OFFSET_OF(type, member) __builtin_offsetof(type, member)
