// Records and constants of the SEV guest interfaces: the GHCB MSR protocol,
// the GHCB page, the confidential-computing blob with its CPUID table and
// secrets page, and the SVSM calling area with its validation request.
// Byte offsets are those of the published formats.
#pragma once

#include "lib/types.h"

// ---- model-specific registers ----
#define SEV_STATUS_MSR 0xc0010131u
#define GHCB_MSR 0xc0010130u

// SEV status bits.
#define SEV_STATUS_SEV (1ull << 0)
#define SEV_STATUS_ES_BIT (1ull << 1)
#define SEV_STATUS_SNP (1ull << 2)

// ---- GHCB MSR protocol: codes in bits 11:0 ----
#define GHCB_MSR_CODE_MASK 0xfffull
#define GHCB_PROTO_INFO_RESP 0x001ull
#define GHCB_PROTO_INFO_REQ 0x002ull
#define GHCB_PROTO_CPUID_REQ 0x004ull
#define GHCB_PROTO_CPUID_RESP 0x005ull
#define GHCB_PROTO_REGISTER_REQ 0x012ull
#define GHCB_PROTO_REGISTER_RESP 0x013ull
#define GHCB_PROTO_PSC_REQ 0x014ull
#define GHCB_PROTO_PSC_RESP 0x015ull
#define GHCB_PROTO_VMPL_REQ 0x016ull
#define GHCB_PROTO_VMPL_RESP 0x017ull
#define GHCB_PROTO_FEATURES_REQ 0x080ull
#define GHCB_PROTO_FEATURES_RESP 0x081ull
#define GHCB_PROTO_TERMINATE 0x100ull

// Hypervisor feature bits of the features reply (reply bits 63:12).
#define GHCB_HV_FEATURE_SNP (1ull << 0)
#define GHCB_HV_FEATURE_MULTI_VMPL (1ull << 5)

// GHCB protocol versions the guest speaks.
#define GHCB_VERSION_MIN 1u
#define GHCB_VERSION_MAX 2u

// ---- exit codes of GHCB page requests ----
#define GHCB_EXIT_RDTSC 0x6eull
#define GHCB_EXIT_CPUID 0x72ull
#define GHCB_EXIT_IOIO 0x7bull
#define GHCB_EXIT_RDTSCP 0x87ull
#define GHCB_EXIT_PSC 0x80000010ull
#define GHCB_EXIT_SVSM 0x80000018ull
#define GHCB_EXIT_TERMINATE_FEATURES 0x8000fffeull

// ---- termination reasons (set, reason) ----
#define TERM_SET_GENERAL 0u
#define TERM_SET_GUEST_OS 1u
#define TERM_GENERAL_VC_UNHANDLED 0u
#define TERM_GENERAL_PROTOCOL_RANGE 1u
#define TERM_GENERAL_SNP_UNSUPPORTED 2u
#define TERM_GUEST_REGISTER 0u
#define TERM_GUEST_PSC 1u
#define TERM_GUEST_PVALIDATE 2u
#define TERM_GUEST_NOT_VMPL0 3u
#define TERM_GUEST_CPUID_TABLE 4u
#define TERM_GUEST_CPUID_HV 5u
#define TERM_GUEST_SECRETS_PAGE 6u
#define TERM_GUEST_NO_SVSM 7u
#define TERM_GUEST_SVSM_VMPL0 8u
#define TERM_GUEST_SVSM_CAA 9u

// ---- the GHCB page ----
struct ghcb {
    u8 save_area_head[0x1f8];
    u64 rax;                     // 0x1f8
    u8 gap_200[0x308 - 0x200];
    u64 rcx;                     // 0x308
    u64 rdx;                     // 0x310
    u64 rbx;                     // 0x318
    u8 gap_320[0x390 - 0x320];
    u64 sw_exit_code;            // 0x390
    u64 sw_exit_info_1;          // 0x398
    u64 sw_exit_info_2;          // 0x3a0
    u64 sw_scratch;              // 0x3a8
    u8 gap_3b0[0x3e8 - 0x3b0];
    u64 xcr0;                    // 0x3e8
    u8 valid_bitmap[16];         // 0x3f0
    u8 save_area_tail[0x800 - 0x400];
    u8 shared_buffer[2032];      // 0x800
    u8 reserved_ff0[0xffa - 0xff0];
    u16 protocol_version;        // 0xffa
    u32 ghcb_usage;              // 0xffc
} BOOT_PACKED;
static_assert(sizeof(ghcb) == 4096, "ghcb size");
static_assert(BOOT_OFFSET_OF(ghcb, rax) == 0x1f8, "ghcb rax");
static_assert(BOOT_OFFSET_OF(ghcb, rcx) == 0x308, "ghcb rcx");
static_assert(BOOT_OFFSET_OF(ghcb, rbx) == 0x318, "ghcb rbx");
static_assert(BOOT_OFFSET_OF(ghcb, sw_exit_code) == 0x390, "ghcb sw_exit_code");
static_assert(BOOT_OFFSET_OF(ghcb, sw_scratch) == 0x3a8, "ghcb sw_scratch");
static_assert(BOOT_OFFSET_OF(ghcb, xcr0) == 0x3e8, "ghcb xcr0");
static_assert(BOOT_OFFSET_OF(ghcb, valid_bitmap) == 0x3f0, "ghcb valid_bitmap");
static_assert(BOOT_OFFSET_OF(ghcb, shared_buffer) == 0x800, "ghcb shared_buffer");
static_assert(BOOT_OFFSET_OF(ghcb, protocol_version) == 0xffa, "ghcb protocol_version");
static_assert(BOOT_OFFSET_OF(ghcb, ghcb_usage) == 0xffc, "ghcb ghcb_usage");

// The valid bit of a save-area field is its byte offset / 8.
#define GHCB_VALID_BIT(field) ((unsigned)(BOOT_OFFSET_OF(ghcb, field) / 8))

static inline void ghcb_mark_valid(ghcb *g, unsigned bit) { g->valid_bitmap[bit / 8] |= (u8)(1u << (bit % 8)); }
static inline bool ghcb_is_valid(const ghcb *g, unsigned bit) { return (g->valid_bitmap[bit / 8] >> (bit % 8)) & 1; }

#define GHCB_SET(g, field, value) \
    do { \
        (g)->field = (value); \
        ghcb_mark_valid((g), GHCB_VALID_BIT(field)); \
    } while (0)

// ---- the confidential-computing blob ----
#define CC_BLOB_MAGIC 0x45444d41u

struct cc_blob_sev_info {
    u32 magic;
    u16 version;
    u16 reserved;
    u64 secrets_phys;
    u32 secrets_len;
    u32 rsvd1;
    u64 cpuid_phys;
    u32 cpuid_len;
    u32 rsvd2;
} BOOT_PACKED;
static_assert(sizeof(cc_blob_sev_info) == 40, "cc_blob_sev_info size");
static_assert(BOOT_OFFSET_OF(cc_blob_sev_info, cpuid_phys) == 24, "cc_blob_sev_info cpuid_phys");

// Payload of a setup-data node of type SETUP_DATA_CC_BLOB.
struct cc_setup_data_payload {
    u32 cc_blob_address;
} BOOT_PACKED;

#define SNP_CPUID_COUNT_MAX 64u
#define SNP_CPUID_PAGE_MIN 0x1000u

struct snp_cpuid_fn {
    u32 eax_in;
    u32 ecx_in;
    u64 xcr0_in;
    u64 xss_in;
    u32 eax;
    u32 ebx;
    u32 ecx;
    u32 edx;
    u64 reserved;
} BOOT_PACKED;
static_assert(sizeof(snp_cpuid_fn) == 48, "snp_cpuid_fn size");

struct snp_cpuid_table {
    u32 count;
    u32 reserved_1;
    u64 reserved_2;
    snp_cpuid_fn fn[SNP_CPUID_COUNT_MAX];
} BOOT_PACKED;
static_assert(sizeof(snp_cpuid_table) == 3088, "snp_cpuid_table size");

// Fields of the SNP secrets page that name the SVSM.
#define SNP_SECRETS_PAGE_SIZE 0x1000u
#define SNP_SECRETS_SVSM_SIZE 0x148u
#define SNP_SECRETS_SVSM_CAA 0x150u
#define SNP_SECRETS_SVSM_GUEST_VMPL 0x15cu

// ---- the SVSM calling area and its page-validation request ----
struct svsm_ca {
    u8 call_pending;
    u8 mem_available;
    u8 rsvd[6];
    u8 svsm_buffer[4096 - 8];
} BOOT_PACKED;
static_assert(sizeof(svsm_ca) == 4096, "svsm_ca size");

struct svsm_pvalidate_call {
    u16 num_entries;
    u16 cur_index;
    u8 rsvd[4];
    u64 entry[];
} BOOT_PACKED;
static_assert(sizeof(svsm_pvalidate_call) == 8, "svsm_pvalidate_call header");

#define SVSM_PVALIDATE_MAX_ENTRIES 510u
#define SVSM_ENTRY_PAGE_SIZE_MASK 0x3ull
#define SVSM_ENTRY_ACTION_VALIDATE (1ull << 2)
#define SVSM_ENTRY_IGNORE_CF (1ull << 3)
#define SVSM_ENTRY_PFN_SHIFT 12

// The core protocol's page-validation call and the SVSM's result codes.
#define SVSM_CORE_PVALIDATE 1ull
#define SVSM_SUCCESS 0ull
#define SVSM_ERR_INCOMPLETE 0x80000000ull
#define SVSM_ERR_BUSY 0x80000007ull

// RMPADJUST attributes: the target VMPL in bits 7:0, permissions above.
#define RMPADJUST_VMPL1_NO_PERMISSIONS 1ull
#define RMP_PAGE_SIZE_4K 0ull
