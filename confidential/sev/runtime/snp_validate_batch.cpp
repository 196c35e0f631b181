// Validation of a batch of pages that have just become private: PVALIDATE
// entry by entry at VMPL0, lists of entries handed to the SVSM otherwise.
// Either way a 2 MiB page that the platform will not validate whole is
// validated as 512 4 KiB pages instead.
#include "arch/cc_primitives.h"
#include "confidential/sev/runtime/snp_psc.h"

#define FLAGS_IF 0x200ul

static bool entry_validates(u64 e) { return psc_entry_op(e) == SNP_PAGE_STATE_PRIVATE; }

// ---- VMPL0: PVALIDATE ----

static void pvalidate_2m_as_4k(u64 address, bool validate)
{
    for (u32 i = 0; i < SNP_PAGES_PER_2M; i++) {
        pvalidate_result r = prim_pvalidate(address + i * 0x1000ull, RMP_PAGE_SIZE_4K, validate);
        if (r.rc != 0 || r.carry)
            snp_validate_fail();
    }
}

static void validate_with_pvalidate(const snp_psc_desc *desc)
{
    for (u32 i = 0; i <= desc->hdr.end_entry; i++) {
        u64 e = desc->entries[i];
        u64 address = psc_entry_address(e);
        bool big = psc_entry_is_2m(e);
        pvalidate_result r = prim_pvalidate(address, big ? 1 : RMP_PAGE_SIZE_4K, entry_validates(e));
        if (r.carry)
            snp_validate_fail();
        if (r.rc == 0)
            continue;
        if (r.rc != PVALIDATE_FAIL_SIZEMISMATCH || !big)
            snp_validate_fail();
        pvalidate_2m_as_4k(address, entry_validates(e));
    }
}

// ---- below VMPL0: the SVSM ----

// 2 MiB entries that the SVSM refused whole, validated page by page after
// the batch. A batch has at most 64 entries.
struct svsm_set_aside {
    u64 entry[SNP_PSC_ENTRIES];
    u32 count;
};

static svsm_pvalidate_call *svsm_list(void) { return (svsm_pvalidate_call *)svsm_calling_area->svsm_buffer; }

static u64 svsm_entry(u64 pfn, bool big, bool validate)
{
    return pfn << SVSM_ENTRY_PFN_SHIFT | (validate ? SVSM_ENTRY_ACTION_VALIDATE : 0) | (big ? 1 : 0);
}

static void svsm_start_list(svsm_pvalidate_call *list, u32 n)
{
    list->num_entries = (u16)n;
    list->cur_index = 0;
    __builtin_memset(list->rsvd, 0, sizeof(list->rsvd));
}

static void svsm_init_call(svsm_call *call)
{
    __builtin_memset(call, 0, sizeof(*call));
    call->caa = svsm_calling_area;
    call->rax = SVSM_CORE_PVALIDATE;
    call->rcx = svsm_calling_area_pa + BOOT_OFFSET_OF(svsm_ca, svsm_buffer);
}

// Sends the list of count entries in the calling area; a size mismatch
// sets the 2 MiB entry at cur_index aside and resends the rest. The SVSM
// may rewrite the whole calling area: cur_index must lie inside the count
// the guest wrote and behind every entry already answered.
static void svsm_send_list(u32 count, svsm_set_aside *aside)
{
    svsm_pvalidate_call *list = svsm_list();
    u32 resume = 0;
    for (;;) {
        svsm_call call;
        svsm_init_call(&call);
        if (svsm_perform_validation_call(&call, list) == 0)
            return;
        if (!aside || call.rax_out != SVSM_ERR_PVALIDATE_SIZE_MISMATCH)
            snp_validate_fail();
        u32 index = list->cur_index;
        if (index < resume || index >= count || aside->count >= SNP_PSC_ENTRIES)
            snp_validate_fail();
        u64 e = list->entry[index];
        if ((e & SVSM_ENTRY_PAGE_SIZE_MASK) != 1)
            snp_validate_fail();
        aside->entry[aside->count++] = e;
        resume = index + 1;
        if (resume >= count)
            return;
        list->cur_index = (u16)resume;
    }
}

static void svsm_validate_as_4k(u64 e)
{
    svsm_pvalidate_call *list = svsm_list();
    u64 pfn = e >> SVSM_ENTRY_PFN_SHIFT;
    bool validate = (e & SVSM_ENTRY_ACTION_VALIDATE) != 0;
    for (u32 done = 0; done < SNP_PAGES_PER_2M;) {
        u32 n = SNP_PAGES_PER_2M - done;
        if (n > SVSM_PVALIDATE_MAX_ENTRIES)
            n = SVSM_PVALIDATE_MAX_ENTRIES;
        svsm_start_list(list, n);
        for (u32 i = 0; i < n; i++)
            list->entry[i] = svsm_entry(pfn + done + i, false, validate);
        svsm_send_list(n, nullptr);
        done += n;
    }
}

static void validate_with_svsm(const snp_psc_desc *desc)
{
    svsm_pvalidate_call *list = svsm_list();
    svsm_set_aside aside;
    aside.count = 0;
    u32 total = desc->hdr.end_entry + 1u;
    for (u32 i = 0; i < total;) {
        u32 n = total - i;
        if (n > SVSM_PVALIDATE_MAX_ENTRIES)
            n = SVSM_PVALIDATE_MAX_ENTRIES;
        svsm_start_list(list, n);
        for (u32 k = 0; k < n; k++) {
            u64 e = desc->entries[i + k];
            list->entry[k] = svsm_entry(psc_entry_address(e) >> 12, psc_entry_is_2m(e), entry_validates(e));
        }
        svsm_send_list(n, &aside);
        i += n;
    }
    for (u32 k = 0; k < aside.count; k++)
        svsm_validate_as_4k(aside.entry[k]);
}

void snp_validate_batch(const snp_psc_desc *desc)
{
    if (guest_vmpl == 0) {
        validate_with_pvalidate(desc);
        return;
    }
    unsigned long flags = prim_read_flags();
    prim_cli();
    validate_with_svsm(desc);
    if (flags & FLAGS_IF)
        prim_write_flags(prim_read_flags() | FLAGS_IF);
}
