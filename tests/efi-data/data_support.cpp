#include "data_support.h"

#include <cstring>

#include "decompressor/unpack/unpack.h"
#include "fakes/fake_cpu.h"

// The main flow's object comes along with the system table it defines;
// these tests never run it, so its kernel pieces are inert stand-ins.
extern "C" {
const payload_constants_record payload_build_constants = {0x600000, 0x200000, 0x1000, 0x500000};
}
u64 unpack_kernel(u8 *, u64, unpack_error_fn) { return UNPACK_FAILED; }
void efi_enter_kernel(u64, boot_params *) { efi_halt(); }

void data_reset()
{
    efi_noinitrd = efi_nochunk = 0;
    efi_log_level = 7;
    efi_text_to_path_protocol = nullptr;
    efi_secure_boot_cache = 0;
    load_option_descriptor_warned = load_option_workaround_warned = 0;
    fake_cpu_reset();
}

std::string data_lines(std::initializer_list<const char *> messages)
{
    std::string out;
    for (const char *m : messages) {
        std::string s = m;
        if (s.size() >= 2 && s[0] == '\x01')
            s = "EFI stub: " + s.substr(2);
        for (char c : s) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
    }
    return out;
}

u64 data_place(fake_efi &fw, const std::vector<u8> &bytes, u64 align)
{
    // An empty vector still reserves one byte, so the caller gets an address of its own; the copy
    // is then skipped.
    u64 a = fw.firmware_alloc(bytes.size() ? bytes.size() : 1, align);
    if (!bytes.empty())
        std::memcpy((void *)(uptr)a, bytes.data(), bytes.size());
    return a;
}

std::vector<u8> data_read(u64 address, u64 size)
{
    const u8 *p = (const u8 *)(uptr)address;
    return std::vector<u8>(p, p + size);
}
