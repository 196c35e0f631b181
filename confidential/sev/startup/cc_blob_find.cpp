// Where the confidential-computing blob is: the EFI configuration table
// first, then the setup-data chain.
#include "boot/setup_data_chain.h"
#include "confidential/sev/sev_records.h"
#include "confidential/sev/startup/cc_blob.h"
#include "decompressor/placement/efi_info.h"

u64 sev_find_cc_blob(const boot_params *bp)
{
    u64 table;
    u32 count;
    if (efi_config_table_location(bp, &table, &count) == 0) {
        u64 blob = efi_vendor_table_by_guid(bp, table, count, SEV_CC_BLOB_TABLE_GUID);
        if (blob)
            return blob;
    }
    // The first node of the type decides, even when it names no blob.
    setup_data *node = setup_data_find_type(bp, SETUP_DATA_CC_BLOB);
    if (!node)
        return 0;
    cc_setup_data_payload payload;
    __builtin_memcpy(&payload, node->data, sizeof(payload));
    return payload.cc_blob_address;
}
