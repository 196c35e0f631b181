// The two forms of every firmware call.
//
// efi_is_native_64bit = 1: the function pointer comes from the 64-bit record
// and is called directly with the Microsoft x64 convention.
// efi_is_native_64bit = 0: the 32-bit function address comes from the 32-bit
// record and the call goes through efi32_firmware_call, the mixed-mode gate:
// one 32-bit slot per pointer or UINTN, two slots (low half first) for a
// 64-bit value passed by value (wrap it in efi_u64), at most eight slots; the
// 32-bit status is widened by moving bit 31 to bit 63.
//
// In host tests the very same wrappers run: native calls reach ms_abi host
// functions of the simulated firmware, and efi32_firmware_call is provided
// by the test's stand-in of the gate.
#pragma once

#include "efi/efi_records.h"
#include "lib/types.h"

extern "C" {
// 1 in the image file: 64-bit firmware. Cleared by a 32-bit EFI entry.
extern u8 efi_is_native_64bit;

// The mixed-mode gate: RDI = 32-bit function address, then eight slots,
// each truncated to 32 bits. Returns the function's 32-bit result in EAX.
u64 efi32_firmware_call(u64 function, u64 s1, u64 s2, u64 s3, u64 s4, u64 s5, u64 s6, u64 s7,
                        u64 s8);
}

// A 64-bit quantity passed by value: one argument natively, two slots
// through the gate.
struct efi_u64 {
    u64 value;
};

// 32-bit status to the 64-bit form: bits 0-30 kept, bit 31 moved to bit 63.
static inline efi_status_t efi_widen_status32(u64 raw)
{
    u32 s = (u32)raw;
    return (efi_status_t)(s & 0x7fffffffu) | ((efi_status_t)(s >> 31) << 63);
}

// A status handed to 32-bit firmware: the upper half OR-ed into the lower.
static inline u32 efi_narrow_status(efi_status_t s) { return (u32)s | (u32)(s >> 32); }

namespace efi_detail {

inline u64 native_arg(efi_u64 a) { return a.value; }
template <typename T> inline T native_arg(T a) { return a; }

struct slots {
    u64 s[8];
    int n;
};

inline void push(slots &sl, efi_u64 a)
{
    sl.s[sl.n++] = (u32)a.value;
    sl.s[sl.n++] = (u32)(a.value >> 32);
}
#ifdef BOOT_HOST
// Host tests hand the whole pointer to the gate's stand-in, which checks that
// it lies below 4 GiB before truncating it as the real gate does.
template <typename T> inline void push(slots &sl, T *p) { sl.s[sl.n++] = (u64)(uptr)p; }
#else
template <typename T> inline void push(slots &sl, T *p) { sl.s[sl.n++] = (u32)(uptr)p; }
#endif
inline void push(slots &sl, decltype(nullptr)) { sl.s[sl.n++] = 0; }
template <typename T> inline void push(slots &sl, T v) { sl.s[sl.n++] = (u32)(u64)v; }

} // namespace efi_detail

// Calls a 64-bit firmware function with the Microsoft x64 convention.
template <typename... A> inline efi_status_t efi_call_native(u64 fn, A... args)
{
    using F = efi_status_t(__attribute__((ms_abi)) *)(decltype(efi_detail::native_arg(args))...);
    return ((F)(uptr)fn)(efi_detail::native_arg(args)...);
}

// Calls a 32-bit firmware function through the gate; returns the widened
// status.
template <typename... A> inline efi_status_t efi_call_mixed(u32 fn, A... args)
{
    efi_detail::slots sl = {{0, 0, 0, 0, 0, 0, 0, 0}, 0};
    (efi_detail::push(sl, args), ...);
    return efi_widen_status32(
        efi32_firmware_call(fn, sl.s[0], sl.s[1], sl.s[2], sl.s[3], sl.s[4], sl.s[5], sl.s[6], sl.s[7]));
}

// Reads a pointer or UINTN member of a firmware record in the firmware's
// width: at off64 in the 64-bit layout, at off32 (zero-extended) in the
// 32-bit one.
static inline u64 efi_read_field(u64 record, unsigned off64, unsigned off32)
{
    if (efi_is_native_64bit)
        return *(const u64 *)(uptr)(record + off64);
    return *(const u32 *)(uptr)(record + off32);
}

// Calls the function whose pointer lies in a firmware record (a protocol
// interface or a services table) at off64 / off32, in the firmware's form.
template <typename... A>
inline efi_status_t efi_call_record(u64 record, unsigned off64, unsigned off32, A... args)
{
    u64 fn = efi_read_field(record, off64, off32);
    if (efi_is_native_64bit)
        return efi_call_native(fn, args...);
    return efi_call_mixed((u32)fn, args...);
}

extern "C" {
// The firmware's system table (in the firmware's width); stored by the entry
// routines before anything else runs.
extern void *efi_system_table;
}

static inline u64 efi_system_table_addr(void) { return (u64)(uptr)efi_system_table; }

static inline u64 efi_boot_services_addr(void)
{
    return efi_read_field(efi_system_table_addr(), BOOT_OFFSET_OF(efi_system_table_64_t, boottime),
                          BOOT_OFFSET_OF(efi_system_table_32_t, boottime));
}

static inline u64 efi_runtime_services_addr(void)
{
    return efi_read_field(efi_system_table_addr(), BOOT_OFFSET_OF(efi_system_table_64_t, runtime),
                          BOOT_OFFSET_OF(efi_system_table_32_t, runtime));
}

// Boot service k: byte 24 + 8k (64-bit) or 24 + 4k (32-bit) of the table.
template <typename... A> inline efi_status_t efi_bs_call(efi_boot_service_index k, A... args)
{
    return efi_call_record(efi_boot_services_addr(), 24 + 8 * k, 24 + 4 * k, args...);
}

template <typename... A> inline efi_status_t efi_rt_call(efi_runtime_service_index k, A... args)
{
    return efi_call_record(efi_runtime_services_addr(), 24 + 8 * k, 24 + 4 * k, args...);
}
