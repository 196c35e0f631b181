// The boot's 64-bit random number: a hash of the build banner and of the
// boot parameter block, mixed with RDRAND, the time-stamp counter or, when
// neither is there, the i8254 timer count.
#pragma once

#include "boot/bootparam.h"
#include "lib/types.h"

constexpr usize BUILD_BANNER_SIZE = 201;  // 200 characters and the NUL
extern const char build_banner[BUILD_BANNER_SIZE];

constexpr u64 RANDOM_MIX_CONSTANT = 0x5d6008cbf3848dd3ull;
constexpr int RDRAND_ATTEMPTS = 10;

constexpr u16 I8254_PORT_COUNTER0 = 0x40;
constexpr u16 I8254_PORT_CONTROL = 0x43;
constexpr u8 I8254_CMD_READBACK = 0xc2;  // read-back, latch count and status, counter 0
constexpr u8 I8254_STATUS_NULL_COUNT = 0x40;
// Read-back rounds before the timer is given up as missing (a missing timer
// reads 0xff, null count set, for ever).
constexpr unsigned I8254_READBACK_LIMIT = 1000;

// purpose names the caller ("Physical", "Virtual", "EFI"); it does not
// influence the result.
u64 kaslr_get_random_long(const char *purpose);

// Steps of kaslr_get_random_long.
// h = rotate-right(h, 7) ^ w over the banner's first 200 bytes and the 4096
// bytes of bp, as little-endian u64 words, from h = 0.
u64 random_seed_hash(const char *banner, const boot_params *bp);
// The i8254 counter 0 count through port_io_hooks; false when the table is
// not filled (the EFI road) or the timer reports no valid count within
// I8254_READBACK_LIMIT read-backs.
bool i8254_read_count(u16 *count);
// Low plus high half of the 128-bit product h * RANDOM_MIX_CONSTANT.
u64 random_mix(u64 h);
