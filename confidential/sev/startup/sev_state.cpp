// The state that SEV start-up leaves for the rest of the image. All of it is
// initialised data: the 64-bit entry moves the image after start-up, and the
// copy clears only its zero-initialised area.
#include "confidential/sev/sev.h"

#define SEV_INITIALISED_DATA __attribute__((section(".data")))

SEV_INITIALISED_DATA u64 sev_status_word = 0;
SEV_INITIALISED_DATA u64 encryption_mask = 0;
SEV_INITIALISED_DATA u64 cbit_check_value = 0;
SEV_INITIALISED_DATA u16 ghcb_version = 0;
SEV_INITIALISED_DATA u8 guest_vmpl = 0;
SEV_INITIALISED_DATA svsm_ca *svsm_calling_area = nullptr;
SEV_INITIALISED_DATA u64 svsm_calling_area_pa = 0;
SEV_INITIALISED_DATA snp_cpuid_table cpuid_table_copy = {};
SEV_INITIALISED_DATA u32 cpuid_std_range_max = 0;
SEV_INITIALISED_DATA u32 cpuid_hyp_range_max = 0;
SEV_INITIALISED_DATA u32 cpuid_ext_range_max = 0;
