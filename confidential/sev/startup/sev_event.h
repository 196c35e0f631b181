// The event that a hypervisor asks the guest to take (sw_exit_info_2 of a
// GHCB answer with sw_exit_info_1 = 1), in the processor's event-injection
// layout: bits 7:0 vector, 10:8 type, 11 error code valid, 31 valid,
// 63:32 error code.
#pragma once

#include "lib/types.h"

#define SEV_EVENT_VECTOR_MASK 0xffull
#define SEV_EVENT_TYPE_SHIFT 8
#define SEV_EVENT_TYPE_MASK 0x7ull
#define SEV_EVENT_TYPE_EXCEPTION 3ull
#define SEV_EVENT_ERROR_CODE_VALID (1ull << 11)
#define SEV_EVENT_VALID (1ull << 31)

// True for a valid exception event of vector #GP (13) or #UD (6): the only
// ones the guest takes.
static inline bool sev_event_is_requested_exception(u64 event)
{
    u64 vector = event & SEV_EVENT_VECTOR_MASK;
    u64 type = (event >> SEV_EVENT_TYPE_SHIFT) & SEV_EVENT_TYPE_MASK;
    return (event & SEV_EVENT_VALID) && (vector == 13 || vector == 6) && type == SEV_EVENT_TYPE_EXCEPTION;
}
