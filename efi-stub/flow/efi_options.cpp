// The stub's option flags and their parse from the command line in use.
#include "decompressor/runtime/option_parsers.h"
#include "decompressor/runtime/string_routines.h"
#include "efi-stub/efi_stub.h"

u8 efi_nokaslr;
u8 efi_noinitrd;
u8 efi_no5lvl;
int efi_mem_encrypt;
u8 efi_nochunk;
u8 efi_nosoftreserve;
u8 efi_disable_pci_dma;

bool __efi_soft_reserve_enabled(void) { return !efi_nosoftreserve; }

// The items of one "efi" list, in the order they are tested.
static void efi_apply_efi_items(const char *val)
{
    efi_nochunk = parse_option_str(val, "nochunk");
    efi_nosoftreserve = parse_option_str(val, "nosoftreserve");
    if (parse_option_str(val, "disable_early_pci_dma"))
        efi_disable_pci_dma = 1;
    if (parse_option_str(val, "no_disable_early_pci_dma"))
        efi_disable_pci_dma = 0;
    if (parse_option_str(val, "debug"))
        efi_log_level = 10;
}

// One parameter; false when it is the bare "--" that ends the scan.
static bool efi_apply_one_option(const char *param, const char *val)
{
    if (!val && !strcmp(param, "--"))
        return false;
    if (!strcmp(param, "nokaslr")) {
        efi_nokaslr = 1;
    } else if (!strcmp(param, "quiet")) {
        efi_log_level = 4;
    } else if (!strcmp(param, "noinitrd")) {
        efi_noinitrd = 1;
    } else if (!strcmp(param, "no5lvl")) {
        efi_no5lvl = 1;
    } else if (!strcmp(param, "mem_encrypt")) {
        if (!val)
            return true;
        if (parse_option_str(val, "on"))
            efi_mem_encrypt = 1;
        else if (parse_option_str(val, "off"))
            efi_mem_encrypt = -1;
    } else if (!strcmp(param, "efi")) {
        if (val)
            efi_apply_efi_items(val);
    } else if (!strcmp(param, "video")) {
        static const char efifb[] = "efifb:";
        if (val && !strncmp(val, efifb, sizeof(efifb) - 1))
            efi_parse_efifb_options(val + sizeof(efifb) - 1);
    }
    return true;
}

efi_status_t efi_apply_cmdline_options(const char *cmdline)
{
    if (!cmdline)
        return EFI_SUCCESS;
    usize len = strnlen(cmdline, CMDLINE_LIMIT - 1);
    void *buffer = nullptr;
    efi_status_t status = efi_allocate_pool(EFI_LOADER_DATA, len + 1, &buffer);
    if (efi_error(status))
        return status;
    char *copy = (char *)buffer;
    memcpy(copy, cmdline, len);
    copy[len] = 0;

    char *str = skip_spaces(copy);
    while (*str) {
        char *param, *val;
        str = next_arg(str, &param, &val);
        if (!efi_apply_one_option(param, val))
            break;
    }
    efi_free_pool(copy);
    return EFI_SUCCESS;
}
