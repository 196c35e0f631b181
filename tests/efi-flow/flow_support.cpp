#include "cc/unaccepted_memory.h"
#include "flow_support.h"

#include <cstring>

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/unpack/unpack.h"
#include "fakes/fake_cpu.h"

flow_script g_flow;

extern "C" {
const payload_constants_record payload_build_constants = {FLOW_FOOTPRINT, FLOW_TEXT, 0x1000, 0x500000};
const u64 kernel_reloc_limit = 0;
const u8 kernel_payload[16] = {0x1f, 0x8b, 8};
}

u64 unpack_kernel(u8 *output, u64 virt_addr, unpack_error_fn error)
{
    g_flow.unpacked = true;
    g_flow.order.push_back("unpack");
    g_flow.unpack_output = (u64)(uptr)output;
    g_flow.unpack_virt = virt_addr;
    if (g_flow.unpack_fails) {
        error("uncompression error");
        return UNPACK_FAILED;
    }
    return g_flow.unpack_entry;
}

void efi_enter_kernel(u64 entry, boot_params *bp)
{
    g_flow.entered = true;
    g_flow.entry = entry;
    g_flow.bp = bp;
    if (fake_efi *fw = fake_efi::current())
        g_flow.calls_at_entry = fw->calls.size();
    efi_halt();
}

u64 snp_unsupported_status_bits(u64) { return g_flow.snp_bits; }
u64 sev_read_status(void) { return g_flow.sev_status; }
void snp_prepare_early_acceptance(u64 status, u64) { g_flow.noted_sev_status = status; }
efi_status_t efi_setup_5level_paging(void) { return g_flow.five_level; }
u8 efi_secure_boot_mode(void) { return g_flow.secure_boot; }
efi_status_t efi_create_unaccepted_table(u64, efi_boot_memory_map *)
{
    if (g_flow.during_exit_preparation)
        g_flow.during_exit_preparation();
    return EFI_SUCCESS;
}

efi_status_t efi_measure_range(u64 address, u64 size, u32 event)
{
    const u8 *p = (const u8 *)(uptr)address;
    g_flow.measured.push_back({std::vector<u8>(p, p + size), event});
    return EFI_UNSUPPORTED;
}

void efi_record_unaccepted_range(u64 start, u64 end)
{
    g_flow.unaccepted.push_back({start, end});
    g_flow.noted_at_unaccepted.push_back(g_flow.noted_sev_status);
}

efi_status_t efi_fetch_initrd(void *, u64 soft_limit, u64 hard_limit, kestu_efi_initrd **table)
{
    g_flow.order.push_back("initrd");
    g_flow.initrd_soft_limit = soft_limit;
    g_flow.initrd_hard_limit = hard_limit;
    *table = g_flow.initrd_table ? &g_flow.initrd : nullptr;
    if (g_flow.initrd_status != EFI_SUCCESS)
        efi_log_printf("\x01" "3ERROR: Failed to load initrd: 0x%lx\n", (unsigned long)g_flow.initrd_status);
    return g_flow.initrd_status;
}

void flow_reset()
{
    g_flow = flow_script();
    efi_nokaslr = efi_noinitrd = efi_no5lvl = efi_nochunk = efi_nosoftreserve = efi_disable_pci_dma = 0;
    efi_mem_encrypt = 0;
    efi_log_level = 7;
    load_option_descriptor_warned = load_option_workaround_warned = 0;
    physical_kaslr_override = nullptr;
    efi_exit_boot_attempted = false;
    efi_loaded_image = efi_dxe_services = efi_memory_attribute = nullptr;
    active_boot_params = nullptr;
    fake_cpu_reset();
}

boot_params *flow_boot_params(fake_efi &fw, const std::string &cmdline)
{
    auto *bp = (boot_params *)(uptr)fw.firmware_alloc(sizeof(boot_params), 4096);
    u64 line = fw.firmware_alloc(cmdline.size() + 1);
    std::memcpy((void *)(uptr)line, cmdline.c_str(), cmdline.size() + 1);
    bp->hdr.cmd_line_ptr = (u32)line;
    bp->ext_cmd_line_ptr = (u32)(line >> 32);
    bp->hdr.initrd_addr_max = 0x7fffffff;
    return bp;
}

std::string flow_lines(std::initializer_list<const char *> messages)
{
    std::string out;
    for (const char *m : messages) {
        std::string s = m;
        if (s.size() >= 2 && s[0] == '\x01') {
            s = "EFI stub: " + s.substr(2);
        }
        std::string crlf;
        for (char c : s) {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
        }
        out += crlf;
    }
    return out;
}
