// The main flow of every UEFI boot: the checks of the system table, every
// step in its fixed order, and the one failure exit.
#include "arch/primitives.h"
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/cmdline_search.h"
#include "efi-stub/efi_stub.h"

extern "C" {
void *efi_system_table;
void *efi_loaded_image;
void *efi_dxe_services;
void *efi_memory_attribute;
}

bool efi_system_table_valid(void)
{
    return efi_system_table && ((const efi_table_hdr_t *)efi_system_table)->signature == EFI_SYSTEM_TABLE_SIGNATURE;
}

void efi_halt(void)
{
    for (;;)
        prim_hlt();
}

void efi_return_to_firmware(void *image_handle, efi_status_t status)
{
    // A table that fails its signature check leads nowhere safe.
    if (!efi_system_table_valid())
        efi_halt();
    if (efi_is_native_64bit)
        efi_bs_call(EFI_BS_EXIT, image_handle, status, (u64)0, (void *)nullptr);
    else
        efi_bs_call(EFI_BS_EXIT, image_handle, efi_narrow_status(status), (u64)0, (void *)nullptr);
    efi_halt();
}

void efi_decompress_error(const char *message) { efi_log_printf(EFI_MSG_DECOMPRESSION_FAILED, message); }

// The failure exit after the step's own message: the closing message, Exit.
// Once ExitBootServices has been called the console and Exit may be gone,
// so the exit halts without a word.
BOOT_NORETURN static void efi_stub_fail(void *image_handle, efi_status_t status)
{
    if (efi_exit_boot_attempted)
        efi_halt();
    efi_log_printf(EFI_MSG_STUB_FAILED);
    efi_return_to_firmware(image_handle, status);
}

static void efi_find_dxe_services(void)
{
    u64 table = efi_find_config_table(EFI_DXE_SERVICES_TABLE_GUID);
    efi_dxe_services = (void *)(uptr)table;
    if (table && ((const efi_table_hdr_t *)(uptr)table)->signature != EFI_DXE_SERVICES_SIGNATURE) {
        efi_log_printf(EFI_MSG_DXE_SIGNATURE);
        efi_dxe_services = nullptr;
    }
}

static void efi_find_memory_attribute(void)
{
    efi_guid_t guid = EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID;
    efi_memory_attribute = nullptr;
    efi_bs_call(EFI_BS_LOCATE_PROTOCOL, &guid, (void *)nullptr, &efi_memory_attribute);
}

void efi_inform_memory_acceptance(void)
{
    efi_guid_t guid = MEMORY_ACCEPTANCE_PROTOCOL_GUID;
    u64 protocol = 0;
    if (efi_error(efi_bs_call(EFI_BS_LOCATE_PROTOCOL, &guid, (void *)nullptr, &protocol)) || !protocol)
        return;
    if (efi_error(efi_call_record(protocol, 0, 0, (void *)(uptr)protocol)))
        efi_log_printf(EFI_MSG_ACCEPTANCE);
}

static void efi_store_initrd(boot_params *bp, const kestu_efi_initrd *table)
{
    if (!table || !table->size)
        return;
    bp->hdr.ramdisk_image = (u32)table->base;
    bp->ext_ramdisk_image = (u32)(table->base >> 32);
    bp->hdr.ramdisk_size = (u32)table->size;
    bp->ext_ramdisk_size = (u32)(table->size >> 32);
}

void efi_stub_entry(void *image_handle, void *system_table, boot_params *bp)
{
    active_boot_params = bp;
    efi_system_table = system_table;
    if (!efi_system_table_valid())
        efi_return_to_firmware(image_handle, EFI_INVALID_PARAMETER);

    // Read before the memory-map conversion, which may have to accept
    // memory in an SNP guest long before SEV start-up.
    u64 sev_status = sev_read_status();
    snp_prepare_early_acceptance(sev_status, efi_find_config_table(SEV_CC_BLOB_TABLE_GUID));
    u64 snp = snp_unsupported_status_bits(sev_status);
    if (snp) {
        efi_log_printf(EFI_MSG_SNP_FEATURES, (unsigned long long)snp);
        efi_return_to_firmware(image_handle, EFI_UNSUPPORTED);
    }

    efi_find_dxe_services();
    efi_find_memory_attribute();

    efi_status_t status = efi_setup_5level_paging();
    if (status != EFI_SUCCESS) {
        efi_log_printf(EFI_MSG_5LEVEL);
        efi_stub_fail(image_handle, status);
    }

    u64 cmdline = boot_cmdline_address();
    efi_scan_physical_kaslr_options(cmdline);
    status = efi_apply_cmdline_options((const char *)(uptr)cmdline);
    if (status != EFI_SUCCESS) {
        efi_log_printf(EFI_MSG_PARSE_OPTIONS);
        efi_stub_fail(image_handle, status);
    }

    if (efi_mem_encrypt > 0)
        bp->hdr.xloadflags |= XLF_ENCRYPT_MEMORY;

    u64 load_address = 0, entry_offset = 0;
    status = efi_place_kernel(&load_address, &entry_offset);
    if (status != EFI_SUCCESS) {
        efi_log_printf(EFI_MSG_DECOMPRESS);
        efi_stub_fail(image_handle, status);
    }

    kestu_efi_initrd *initrd = nullptr;
    status = efi_fetch_initrd(efi_loaded_image, bp->hdr.initrd_addr_max, ~0ull, &initrd);
    if (status != EFI_SUCCESS)
        efi_stub_fail(image_handle, status);
    efi_store_initrd(bp, initrd);

    // A loader that copied the image's first sectors into boot_params brings
    // the header's 0xff fill here: only a state of 1 to 3 is the loader's own.
    if (bp->secure_boot == efi_secureboot_mode_unset || bp->secure_boot > efi_secureboot_mode_enabled)
        bp->secure_boot = efi_secure_boot_mode();
    efi_install_random_seed();
    efi_install_event_log();
    efi_init_screen_info(bp);
    efi_store_pci_roms(bp);
    efi_apple_quirks(bp);
    efi_inform_memory_acceptance();

    status = exit_boot(image_handle, bp);
    if (status != EFI_SUCCESS) {
        if (efi_exit_boot_attempted)
            efi_halt();
        efi_log_printf(EFI_MSG_EXIT_BOOT);
        efi_stub_fail(image_handle, status);
    }

    sev_detect_and_enable(bp);
    efi_switch_paging_levels();
    efi_enter_kernel(load_address + entry_offset, bp);
}
