// Placement of the kernel under UEFI: the command-line scan that can forbid
// a random physical slot, the random virtual offset, the slot allocation,
// unpacking into the slot and making its text executable.
#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/boot_random.h"
#include "decompressor/runtime/char_class.h"
#include "decompressor/placement/kaslr.h"
#include "decompressor/runtime/string_routines.h"
#include "decompressor/unpack/unpack.h"
#include "efi-stub/efi_stub.h"

const char physical_kaslr_options[3][PHYSICAL_KASLR_OPTION_SIZE] = {"mem=", "memmap=", "hugepages="};
const char *physical_kaslr_override;

// First occurrence of needle that lies wholly inside the first len bytes.
static const char *efi_find_bounded(const char *line, usize len, const char *needle)
{
    usize n = strlen(needle);
    for (usize i = 0; i + n <= len; i++) {
        if (!memcmp(line + i, needle, n))
            return line + i;
    }
    return nullptr;
}

void efi_scan_physical_kaslr_options(u64 cmdline)
{
    if (!cmdline)
        return;
    const char *line = (const char *)(uptr)cmdline;
    // The same bound as the option parse: the first 2047 bytes.
    usize len = strnlen(line, CMDLINE_LIMIT - 1);
    for (const char *option : physical_kaslr_options) {
        const char *found = efi_find_bounded(line, len, option);
        if (found && (found == line || char_is_space(found[-1]))) {
            physical_kaslr_override = option;
            return;
        }
    }
}

u64 efi_virtual_offset(u64 seed, u64 footprint)
{
    u64 range = KERNEL_MAPPING_SIZE - KERNEL_LOAD_PHYS - footprint;
    u64 offset = KERNEL_LOAD_PHYS + ((range * (seed >> 32)) >> 32);
    return offset & ~(KERNEL_ALIGN_UNIT - 1);
}

// AMI firmware of UEFI 2.0 or older cannot allocate at a chosen address.
static bool efi_old_ami_firmware(void)
{
    static const u16 ami[20] = {'A', 'm', 'e', 'r', 'i', 'c', 'a', 'n', ' ', 'M',
                                'e', 'g', 'a', 't', 'r', 'e', 'n', 'd', 's', 0};
    u64 systab = efi_system_table_addr();
    if (((const efi_table_hdr_t *)(uptr)systab)->revision > 0x20000)
        return false;
    u64 vendor = efi_read_field(systab, BOOT_OFFSET_OF(efi_system_table_64_t, fw_vendor),
                                BOOT_OFFSET_OF(efi_system_table_32_t, fw_vendor));
    return vendor && !memcmp((const void *)(uptr)vendor, ami, sizeof(ami));
}

// The seed of a random placement: firmware entropy mixed with the boot's
// own random number; the physical half cleared where it must not be used.
static u64 efi_placement_seed(void)
{
    u64 seed = 0;
    efi_rng_get_bytes(sizeof(seed), (u8 *)&seed);
    seed ^= kaslr_get_random_long("EFI");
    if (efi_old_ami_firmware()) {
        efi_log_printf(EFI_MSG_AMI_QUIRK);
        seed &= ~0xffffffffull;
    } else if (physical_kaslr_override) {
        efi_log_printf(EFI_MSG_PHYS_KASLR_OFF, physical_kaslr_override);
        seed &= ~0xffffffffull;
    }
    active_boot_params->hdr.loadflags |= LOADFLAG_RANDOMIZED;
    return seed;
}

efi_status_t efi_place_kernel(u64 *load_address, u64 *entry_offset)
{
    const payload_constants_record *c = &payload_build_constants;
    u64 footprint = c->kernel_image_footprint;
    u64 size = c->payload_output_length > footprint ? c->payload_output_length : footprint;
    size = (size + KERNEL_ALIGN_UNIT - 1) & ~(KERNEL_ALIGN_UNIT - 1);

    u64 virt = KERNEL_LOAD_PHYS, seed = 0;
    if (!efi_nokaslr) {
        seed = efi_placement_seed();
        virt = efi_virtual_offset(seed, footprint);
    }
    u64 max = efi_is_native_64bit ? ~0ull : 0xffffffffull;
    u64 address = 0;
    efi_status_t status = efi_alloc_random_slot(size, KERNEL_ALIGN_UNIT, &address, (u32)seed, EFI_LOADER_CODE,
                                                KERNEL_LOAD_PHYS, max);
    if (efi_error(status))
        return status;

    u64 entry = unpack_kernel((u8 *)(uptr)address, virt, efi_decompress_error);
    if (entry == UNPACK_FAILED) {
        efi_release_pages(size, address);
        return EFI_LOAD_ERROR;
    }
    status = efi_make_range_executable(address, c->kernel_text_size);
    if (efi_error(status))
        return status;
    *load_address = address;
    *entry_offset = entry;
    return EFI_SUCCESS;
}
