// The keep list and the sanitize step. Byte loops only, so that the test
// kernel links it without the decompressor's memory routines.
#include "decompressor/extract/boot_params_sanitize.h"

#include "boot/bootparam.h"

// The members of boot_params that survive the sanitize step, in this order.
#define KEEP(member) {BOOT_OFFSET_OF(boot_params, member), sizeof(boot_params::member)}
const boot_params_to_save boot_params_keep_list[BOOT_PARAMS_KEEP_COUNT] = {
    KEEP(screen_info),
    KEEP(apm_bios_info),
    KEEP(tboot_addr),
    KEEP(ist_info),
    KEEP(hd0_info),
    KEEP(hd1_info),
    KEEP(sys_desc_table),
    KEEP(olpc_ofw_header),
    KEEP(efi_info),
    KEEP(alt_mem_k),
    KEEP(scratch),
    KEEP(e820_entries),
    KEEP(eddbuf_entries),
    KEEP(edd_mbr_sig_buf_entries),
    KEEP(edd_mbr_sig_buffer),
    KEEP(secure_boot),
    KEEP(hdr),
    KEEP(e820_table),
    KEEP(eddbuf),
    KEEP(cc_blob_address),
};
#undef KEEP

static bool kept(u32 offset)
{
    for (const boot_params_to_save &keep : boot_params_keep_list)
        if (offset - keep.start < keep.len)
            return true;
    return false;
}

void sanitize_boot_params(boot_params *bp)
{
    if (!bp->sentinel)
        return;
    volatile u8 *bytes = (volatile u8 *)bp;
    for (u32 offset = 0; offset < BOOT_PARAMS_SIZE; offset++)
        if (!kept(offset))
            bytes[offset] = 0;
}
