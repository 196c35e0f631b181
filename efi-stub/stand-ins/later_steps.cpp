// Steps of the main flow and of leaving boot services that other parts of
// the stub fill in, with their plain defaults: no SEV, no paging-level
// change, no initial RAM disk, no seed or event-log table, a cleared
// screen_info, no PCI ROMs, no Apple quirks, no measurement. All weak: the
// real routines replace them when linked.
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/efi_stub.h"

#define LATER_STEP __attribute__((weak))

LATER_STEP u64 sev_read_status(void) { return 0; }
LATER_STEP u64 snp_unsupported_status_bits(u64) { return 0; }
LATER_STEP efi_status_t efi_setup_5level_paging(void) { return EFI_SUCCESS; }
LATER_STEP void efi_switch_paging_levels(void) {}

LATER_STEP efi_status_t efi_fetch_initrd(void *, u64, u64, kestu_efi_initrd **table)
{
    *table = nullptr;
    return EFI_SUCCESS;
}

// Unknown: the "SecureBoot" variable has not been read.
LATER_STEP u8 efi_secure_boot_mode(void) { return 1; }
LATER_STEP efi_status_t efi_install_random_seed(void) { return EFI_UNSUPPORTED; }
LATER_STEP efi_status_t efi_install_event_log(void) { return EFI_UNSUPPORTED; }
LATER_STEP void efi_init_screen_info(boot_params *bp) { memset(&bp->screen_info, 0, sizeof(bp->screen_info)); }
LATER_STEP void efi_store_pci_roms(boot_params *) {}
LATER_STEP void efi_apple_quirks(boot_params *) {}
LATER_STEP void efi_stop_pci_bus_mastering(void) {}
LATER_STEP efi_status_t efi_measure_range(u64, u64, u32) { return EFI_UNSUPPORTED; }
LATER_STEP void efi_parse_efifb_options(const char *) {}

#ifdef BOOT_HOST
// In the image the head code's own weak stand-in serves.
extern "C" LATER_STEP void sev_detect_and_enable(boot_params *) {}
// In the image confidential/sev/early-accept/snp_accept_early.cpp serves.
LATER_STEP void snp_prepare_early_acceptance(u64, u64) {}
#endif
