// The firmware's measurement log copied into a configuration table of the
// stub's own, with the size of the final events that existed at copy time.
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/data/efi_data.h"

// The log as the firmware hands it out.
struct event_log_source {
    u64 location;
    u64 last_entry;
    u8 version;
    bool has_final;
    efi_guid_t final_guid;
};

static u64 efi_locate_protocol(efi_guid_t guid)
{
    u64 protocol = 0;
    if (efi_error(efi_bs_call(EFI_BS_LOCATE_PROTOCOL, &guid, (void *)nullptr, &protocol)))
        return 0;
    return protocol;
}

static efi_status_t efi_get_event_log(u64 protocol, unsigned off64, unsigned off32, u32 format, event_log_source *s)
{
    s->location = 0;
    s->last_entry = 0;
    u64 truncated = 0;
    return efi_call_record(protocol, off64, off32, (void *)(uptr)protocol, format, &s->location, &s->last_entry,
                           &truncated);
}

// TCG2 in format 2, else in format 1; the CC protocol in format 2 only.
static bool efi_choose_event_log(event_log_source *s)
{
    u64 tcg2 = efi_locate_protocol(EFI_TCG2_PROTOCOL_GUID);
    const unsigned t64 = BOOT_OFFSET_OF(efi_tcg2_protocol_64_t, get_event_log);
    const unsigned t32 = BOOT_OFFSET_OF(efi_tcg2_protocol_32_t, get_event_log);
    if (tcg2) {
        efi_status_t status = efi_get_event_log(tcg2, t64, t32, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, s);
        if (status == EFI_SUCCESS && s->location) {
            s->version = 2;
            s->has_final = true;
            s->final_guid = EFI_TCG2_FINAL_EVENTS_TABLE_GUID;
            return true;
        }
        if (efi_error(efi_get_event_log(tcg2, t64, t32, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, s)))
            return false;
        s->version = 1;
        return s->location != 0;
    }
    u64 cc = efi_locate_protocol(EFI_CC_MEASUREMENT_PROTOCOL_GUID);
    if (!cc)
        return false;
    if (efi_error(efi_get_event_log(cc, BOOT_OFFSET_OF(efi_cc_protocol_64_t, get_event_log),
                                    BOOT_OFFSET_OF(efi_cc_protocol_32_t, get_event_log),
                                    EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, s)))
        return false;
    s->version = 2;
    s->has_final = true;
    s->final_guid = EFI_CC_FINAL_EVENTS_TABLE_GUID;
    return s->location != 0;
}

// From the first event through the end of the last; a last event of size
// 0 (malformed) is left out.
static u64 efi_event_log_size(const event_log_source *s)
{
    if (!s->last_entry)
        return 0;
    const u8 *last = (const u8 *)(uptr)s->last_entry;
    u64 last_size;
    if (s->version == 1)
        last_size = sizeof(tcg_pcr_event) + ((const tcg_pcr_event *)last)->event_size;
    else
        last_size = efi_tcg2_event_size(last, ~0ull, (const u8 *)(uptr)s->location, ~0ull);
    return s->last_entry - s->location + last_size;
}

static u32 efi_final_events_size(const event_log_source *s)
{
    if (s->version != 2 || !s->has_final)
        return 0;
    const efi_tcg2_final_events_table *table =
        (const efi_tcg2_final_events_table *)(uptr)efi_find_config_table(s->final_guid);
    if (!table || !table->nr_events)
        return 0;
    const u8 *first = (const u8 *)(uptr)s->location;
    const u8 *event = table->events;
    u32 total = 0;
    for (s32 left = (s32)(u32)table->nr_events; left > 0; left--) {
        u64 size = efi_tcg2_event_size(event, ~0ull, first, ~0ull);
        if (!size)
            break;
        total += (u32)size;
        event += size;
    }
    return total;
}

// The main flow takes no note of the result: EFI_SUCCESS with a table,
// EFI_NOT_FOUND without a log, or the failing call's status.
efi_status_t efi_install_event_log(void)
{
    event_log_source s = {};
    if (!efi_choose_event_log(&s))
        return EFI_NOT_FOUND;
    u64 size = efi_event_log_size(&s);
    void *buffer = nullptr;
    efi_status_t status = efi_allocate_pool(EFI_ACPI_RECLAIM_MEMORY, size + EFI_EVENT_LOG_TABLE_HEADER, &buffer);
    if (efi_error(status)) {
        efi_log_printf(EFI_MSG_EVENT_LOG_MEMORY);
        return status;
    }
    u32 final_size = efi_final_events_size(&s);
    kestu_efi_tpm_eventlog *table = (kestu_efi_tpm_eventlog *)buffer;
    memset(buffer, 0, size + EFI_EVENT_LOG_TABLE_HEADER);
    table->size = (u32)size;
    table->final_events_preboot_size = final_size;
    table->version = s.version;
    memcpy(table->log, (const void *)(uptr)s.location, size);
    efi_guid_t guid = TPM_EVENT_LOG_TABLE_GUID;
    status = efi_bs_call(EFI_BS_INSTALL_CONFIGURATION_TABLE, &guid, buffer);
    if (efi_error(status))
        efi_free_pool(buffer);
    return status;
}
