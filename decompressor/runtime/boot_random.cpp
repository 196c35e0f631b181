// kaslr_get_random_long and its steps.
#include "decompressor/runtime/boot_random.h"

#include "arch/primitives.h"
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/cpu_features.h"
#include "decompressor/runtime/port_io.h"

// Builds one 64-bit number by hashing fixed inputs, folding in whatever hardware entropy exists,
// and multiplying to spread the bits. The hash covers the banner and then the parameter block, so
// active_boot_params must be set before a number is asked for. The timer is read only if neither
// RDRAND nor the time-stamp counter contributed.
static_assert(sizeof(boot_params) == 4096);

namespace {

u64 hash_words(u64 h, const void *data, usize words)
{
    const u8 *p = (const u8 *)data;
    for (usize i = 0; i < words; i++, p += 8) {
        u64 w;
        __builtin_memcpy(&w, p, sizeof(w));
        h = ((h >> 7) | (h << 57)) ^ w;
    }
    return h;
}

}  // namespace

u64 random_seed_hash(const char *banner, const boot_params *bp)
{
    // Integer division gives 201 / 8 = 25 words, so the closing NUL is not hashed.
    u64 h = hash_words(0, banner, BUILD_BANNER_SIZE / 8);
    return hash_words(h, bp, sizeof(*bp) / 8);
}

bool i8254_read_count(u16 *count)
{
    if (!port_io_hooks.read_byte || !port_io_hooks.write_byte)
        return false;
    for (unsigned i = 0; i < I8254_READBACK_LIMIT; i++) {
        port_io_hooks.write_byte(I8254_CMD_READBACK, I8254_PORT_CONTROL);
        // After the read-back command the counter port yields status, low byte and high byte in
        // that order; all three are read even when the count is rejected, so the next round starts
        // in step.
        u8 status = port_io_hooks.read_byte(I8254_PORT_COUNTER0);
        u8 low = port_io_hooks.read_byte(I8254_PORT_COUNTER0);
        u8 high = port_io_hooks.read_byte(I8254_PORT_COUNTER0);
        if (!(status & I8254_STATUS_NULL_COUNT)) {
            *count = (u16)(high << 8 | low);
            return true;
        }
    }
    return false;
}

u64 random_mix(u64 h)
{
    unsigned __int128 product = (unsigned __int128)h * RANDOM_MIX_CONSTANT;
    return (u64)product + (u64)(product >> 64);
}

u64 kaslr_get_random_long(const char *purpose)
{
    (void)purpose;
    u64 h = random_seed_hash(build_banner, active_boot_params);
    bool use_timer = true;

    // If all ten attempts fail, use_timer stays true.
    if (cpu_feature_present(X86_FEATURE_RDRAND)) {
        for (int i = 0; i < RDRAND_ATTEMPTS; i++) {
            unsigned long v;
            if (prim_rdrand(&v)) {
                h ^= v;
                use_timer = false;
                break;
            }
        }
    }
    if (cpu_feature_present(X86_FEATURE_TSC)) {
        h ^= prim_rdtsc();
        use_timer = false;
    }
    if (use_timer) {
        u16 count;
        if (i8254_read_count(&count))
            h ^= count;
    }
    return random_mix(h);
}
