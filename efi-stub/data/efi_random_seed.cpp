// The random seed table for the kernel proper: 32 bytes of the firmware's
// RNG, the "RandomSeed" variable (read once and deleted) and a loader's
// earlier table when small enough. Seed bytes are never printed, and every
// copy given up is wiped first.
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/data/efi_data.h"

static const char16_t random_seed_name[] = u"RandomSeed";

// What one run gathers and where its table stands.
struct seed_sources {
    u64 rng;            // the RNG protocol, or 0
    u64 variable_size;  // the variable's size as first reported
    kestu_efi_random_seed *earlier;
    u32 merged;         // bytes of the earlier table merged in
    kestu_efi_random_seed *seed;
    u64 allocated;      // bytes of seed
    u64 position;       // seed bytes filled
    efi_status_t status;
};

static u64 add_or_all_ones(u64 a, u64 b) { return a + b < a ? ~0ull : a + b; }

static efi_status_t efi_get_rng(u64 rng, const efi_guid_t *algorithm, u64 size, u8 *out)
{
    return efi_call_record(rng, BOOT_OFFSET_OF(efi_rng_protocol_64_t, get_rng),
                           BOOT_OFFSET_OF(efi_rng_protocol_32_t, get_rng), (void *)(uptr)rng, algorithm, size, out);
}

static void efi_seed_from_rng(seed_sources *s)
{
    efi_guid_t raw = EFI_RNG_ALGORITHM_RAW;
    efi_status_t status = efi_get_rng(s->rng, &raw, EFI_RANDOM_SEED_SIZE, s->seed->bits);
    if (status == EFI_UNSUPPORTED)
        status = efi_get_rng(s->rng, nullptr, EFI_RANDOM_SEED_SIZE, s->seed->bits);
    if (status == EFI_SUCCESS)
        s->position = EFI_RANDOM_SEED_SIZE;
    else
        s->status = status;
}

// A seed that cannot be deleted is never used: the same seed must not serve
// two boots.
static void efi_seed_from_variable(seed_sources *s)
{
    efi_guid_t guid = RANDOM_SEED_TABLE_GUID;
    u8 *at = s->seed->bits + s->position;
    unsigned long size = s->variable_size;
    efi_status_t status = efi_read_variable((const u16 *)random_seed_name, &guid, nullptr, &size, at);
    if (status == EFI_SUCCESS)
        status = efi_rt_call(EFI_RT_SET_VARIABLE, (const u16 *)random_seed_name, &guid, (u32)0, (u64)0,
                             (void *)nullptr);
    if (status == EFI_SUCCESS && size <= s->variable_size) {
        s->position += size;
        return;
    }
    memset(at, 0, s->variable_size);
    if (efi_error(status))
        s->status = status;
}

// The earlier table's seed bytes wiped. Its memory belongs to whoever made
// it, so it is never handed to FreePool; how large that memory is cannot be
// known, so no more is wiped than the largest table the stub merges: a
// corrupt size must not make the stub clear memory that is not the table's.
static void efi_wipe_earlier_seed(seed_sources *s)
{
    if (!s->earlier)
        return;
    u32 size = s->earlier->size;
    memset(s->earlier->bits, 0, size < EFI_RANDOM_SEED_MERGE_LIMIT ? size : EFI_RANDOM_SEED_MERGE_LIMIT);
}

static efi_status_t efi_publish_seed(seed_sources *s)
{
    if (s->merged) {
        memcpy(s->seed->bits + s->position, s->earlier->bits, s->merged);
        s->position += s->merged;
    }
    s->seed->size = (u32)s->position;
    efi_guid_t guid = RANDOM_SEED_TABLE_GUID;
    return efi_bs_call(EFI_BS_INSTALL_CONFIGURATION_TABLE, &guid, (void *)s->seed);
}

static void efi_discard_seed(seed_sources *s)
{
    memset(s->seed, 0, s->allocated);
    efi_free_pool(s->seed);
    efi_log_printf(EFI_MSG_SEED_NONE);
    if (s->earlier)
        efi_log_printf(EFI_MSG_SEED_RETAINED);
}

efi_status_t efi_install_random_seed(void)
{
    seed_sources s = {};
    efi_guid_t rng_guid = EFI_RNG_PROTOCOL_GUID;
    efi_guid_t seed_guid = RANDOM_SEED_TABLE_GUID;
    s.status = efi_bs_call(EFI_BS_LOCATE_PROTOCOL, &rng_guid, (void *)nullptr, &s.rng);
    if (efi_error(s.status))
        s.rng = 0;
    unsigned long probe = 0;
    efi_read_variable((const u16 *)random_seed_name, &seed_guid, nullptr, &probe, nullptr);
    s.variable_size = probe;
    if (!s.rng && !s.variable_size)
        return s.status;

    u64 n = add_or_all_ones(s.rng ? EFI_RANDOM_SEED_SIZE : 0, s.variable_size);
    s.earlier = (kestu_efi_random_seed *)(uptr)efi_find_config_table(seed_guid);
    if (s.earlier && s.earlier->size <= EFI_RANDOM_SEED_MERGE_LIMIT) {
        s.merged = s.earlier->size;
        n = add_or_all_ones(n, s.merged);
    }
    s.allocated = add_or_all_ones(n, sizeof(kestu_efi_random_seed));
    void *buffer = nullptr;
    s.status = efi_allocate_pool(EFI_ACPI_RECLAIM_MEMORY, s.allocated, &buffer);
    if (efi_error(s.status)) {
        efi_log_printf(EFI_MSG_SEED_MEMORY);
        if (s.earlier)
            efi_log_printf(EFI_MSG_SEED_RETAINED);
        return s.status;
    }
    s.seed = (kestu_efi_random_seed *)buffer;

    if (s.rng)
        efi_seed_from_rng(&s);
    if (s.variable_size)
        efi_seed_from_variable(&s);
    if (s.position) {
        efi_status_t status = efi_publish_seed(&s);
        if (status == EFI_SUCCESS) {
            efi_wipe_earlier_seed(&s);
            return EFI_SUCCESS;
        }
        s.status = status;
    }
    efi_discard_seed(&s);
    return s.status;
}
