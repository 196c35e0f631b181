// Measurement of data from outside the image into PCR 9: through the TPM's
// TCG2 protocol, else through the confidential-computing measurement
// protocol, as a tagged event.
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/data/efi_data.h"

const measured_event measured_events[2] = {
    {9, 0x8f3b22ec, 13, "Kestu initrd"},
    {9, 0x8f3b22ed, 26, "LOADED_IMAGE::LoadOptions"},
};

static u64 efi_locate(efi_guid_t guid)
{
    u64 protocol = 0;
    if (efi_error(efi_bs_call(EFI_BS_LOCATE_PROTOCOL, &guid, (void *)nullptr, &protocol)))
        return 0;
    return protocol;
}

// The register the confidential-computing protocol maps pcr to.
static efi_status_t efi_cc_register(u64 cc, u32 pcr, u32 *index)
{
    *index = 0;
    return efi_call_record(cc, BOOT_OFFSET_OF(efi_cc_protocol_64_t, map_pcr_to_mr_index),
                           BOOT_OFFSET_OF(efi_cc_protocol_32_t, map_pcr_to_mr_index), (void *)(uptr)cc, pcr, index);
}

// The record in pool memory, HashLogExtendEvent, the record freed.
static efi_status_t efi_log_event(u64 protocol, unsigned hash_off64, unsigned hash_off32, u32 register_index,
                                  const measured_event &row, u64 address, u64 size)
{
    u32 record_size = (u32)sizeof(efi_tagged_event_record) + row.event_data_len;
    void *buffer = nullptr;
    efi_status_t status = efi_allocate_pool(EFI_LOADER_DATA, record_size, &buffer);
    if (efi_error(status))
        return status;
    efi_tagged_event_record *record = (efi_tagged_event_record *)buffer;
    record->size = record_size;
    record->header_size = EFI_EVENT_HEADER_SIZE;
    record->header_version = EFI_EVENT_HEADER_VERSION;
    record->pcr_index = register_index;
    record->event_type = EV_EVENT_TAG;
    record->tagged_event_id = row.event_id;
    record->tagged_event_data_size = row.event_data_len;
    memcpy(record->tagged_event_data, row.event_data, row.event_data_len);
    status = efi_call_record(protocol, hash_off64, hash_off32, (void *)(uptr)protocol, efi_u64{0}, efi_u64{address},
                             efi_u64{size}, buffer);
    efi_free_pool(buffer);
    return status;
}

efi_status_t efi_measure_range(u64 address, u64 size, u32 event)
{
    const measured_event &row = measured_events[event];
    efi_status_t status;
    u64 tcg2 = efi_locate(EFI_TCG2_PROTOCOL_GUID);
    if (tcg2) {
        status = efi_log_event(tcg2, BOOT_OFFSET_OF(efi_tcg2_protocol_64_t, hash_log_extend_event),
                               BOOT_OFFSET_OF(efi_tcg2_protocol_32_t, hash_log_extend_event), row.pcr, row, address,
                               size);
    } else {
        u64 cc = efi_locate(EFI_CC_MEASUREMENT_PROTOCOL_GUID);
        if (!cc)
            return EFI_UNSUPPORTED;
        u32 index = 0;
        status = efi_cc_register(cc, row.pcr, &index);
        if (status == EFI_SUCCESS)
            status = efi_log_event(cc, BOOT_OFFSET_OF(efi_cc_protocol_64_t, hash_log_extend_event),
                                   BOOT_OFFSET_OF(efi_cc_protocol_32_t, hash_log_extend_event), index, row, address,
                                   size);
    }
    if (status != EFI_SUCCESS)
        efi_log_printf(EFI_MSG_MEASURE_FAILED, (int)event, (unsigned long)status);
    return status;
}
