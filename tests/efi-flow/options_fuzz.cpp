// Fuzzer of the stub's parsers of outside input: the loaded image's
// LoadOptions into a command line (with the EFI_LOAD_OPTION repair), and the
// command line into the option flags and the physical-randomisation scan.
// A minimal 64-bit firmware of its own serves pool memory and the console.
//
// Input: byte 0 chooses the road (even: load options, odd: command line);
// the rest is the raw input, in a buffer of exactly its size.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "efi-stub/efi_stub.h"

#define MSABI __attribute__((ms_abi))


namespace {

efi_status_t MSABI fuzz_allocate_pool(u32, u64 size, void **buffer)
{
    *buffer = std::malloc(size ? size : 1);
    return *buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
efi_status_t MSABI fuzz_free_pool(void *buffer)
{
    std::free(buffer);
    return EFI_SUCCESS;
}
efi_status_t MSABI fuzz_output_string(void *, const u16 *) { return EFI_SUCCESS; }

struct firmware {
    efi_system_table_64_t st = {};
    efi_boot_services_64_t bs = {};
    efi_simple_text_output_64_t con = {};
    firmware()
    {
        st.hdr.signature = EFI_SYSTEM_TABLE_SIGNATURE;
        st.boottime = (u64)(uptr)&bs;
        st.con_out = (u64)(uptr)&con;
        bs.fn[EFI_BS_ALLOCATE_POOL] = (u64)(uptr)&fuzz_allocate_pool;
        bs.fn[EFI_BS_FREE_POOL] = (u64)(uptr)&fuzz_free_pool;
        con.output_string = (u64)(uptr)&fuzz_output_string;
    }
};

void reset_flags()
{
    efi_nokaslr = efi_noinitrd = efi_no5lvl = efi_nochunk = efi_nosoftreserve = efi_disable_pci_dma = 0;
    efi_mem_encrypt = 0;
    efi_log_level = 7;
    load_option_descriptor_warned = load_option_workaround_warned = 0;
    physical_kaslr_override = nullptr;
}

void check_flags()
{
    if (efi_log_level != 4 && efi_log_level != 7 && efi_log_level != 10)
        std::abort();
    if (efi_mem_encrypt < -1 || efi_mem_encrypt > 1)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    static firmware fw;
    efi_system_table = &fw.st;
    reset_flags();
    if (size < 1)
        return 0;
    bool cmdline_road = data[0] & 1;
    std::vector<u8> input(data + 1, data + size);
    u8 *raw = (u8 *)std::malloc(input.size() ? input.size() : 1);
    if (!input.empty())
        std::memcpy(raw, input.data(), input.size());

    if (!cmdline_road) {
        efi_loaded_image_64_t li = {};
        li.load_options = input.empty() ? 0 : (u64)(uptr)raw;
        li.load_options_size = (u32)input.size();
        int length = -1;
        char *line = efi_load_options_to_cmdline(&li, &length);
        if (!line || length < 0 || length > 2047 || std::strlen(line) > (size_t)length)
            std::abort();
        efi_scan_physical_kaslr_options((u64)(uptr)line);
        if (efi_apply_cmdline_options(line) != EFI_SUCCESS)
            std::abort();
        std::free(line);
    } else {
        // Unterminated when 2047 bytes or more: neither reader may pass
        // byte 2047; shorter input gets its NUL.
        if (input.size() < 2047) {
            raw = (u8 *)std::realloc(raw, input.size() + 1);
            raw[input.size()] = 0;
        }
        efi_scan_physical_kaslr_options((u64)(uptr)raw);
        if (efi_apply_cmdline_options((const char *)raw) != EFI_SUCCESS)
            std::abort();
    }
    check_flags();
    std::free(raw);
    return 0;
}
