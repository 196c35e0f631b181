// The console writer on arbitrary bytes (the command line and file names
// reach it): a minimal 64-bit firmware collects every OutputString chunk.
// Checks: each chunk holds 1 to 127 units and is 0-terminated, every line
// feed comes out as CR LF, and every byte of the input is accounted for
// (ASCII bytes appear unchanged, in order).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "efi-stub/console/efi_console.h"
#include "efi/efi_call.h"

extern "C" {
void *efi_system_table;
// Only 64-bit firmware here.
u64 efi32_firmware_call(u64, u64, u64, u64, u64, u64, u64, u64, u64) { std::abort(); }
}

namespace {

std::vector<std::vector<u16>> chunks;

efi_status_t __attribute__((ms_abi)) output_string(void *, const u16 *text)
{
    std::vector<u16> c;
    while (*text) {
        c.push_back(*text++);
        if (c.size() > 127)
            std::abort();
    }
    chunks.push_back(c);
    return EFI_SUCCESS;
}

efi_simple_text_output_64_t con_out;
efi_system_table_64_t systab;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    con_out.output_string = (u64)(uptr)&output_string;
    systab.hdr.signature = EFI_SYSTEM_TABLE_SIGNATURE;
    systab.con_out = (u64)(uptr)&con_out;
    efi_system_table = &systab;
    std::string text((const char *)data, size);
    text = text.substr(0, text.find('\0'));
    chunks.clear();
    efi_write_utf8(text.c_str());
    std::vector<u16> all;
    for (auto &c : chunks) {
        if (c.empty())
            std::abort();
        all.insert(all.end(), c.begin(), c.end());
    }
    if (text.empty() != chunks.empty())
        std::abort();
    std::string ascii_in, ascii_out;
    for (unsigned char b : text)
        if (b < 0x80)
            ascii_in += (char)b;
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i] == '\n' && (i == 0 || all[i - 1] != '\r'))
            std::abort();
        if (all[i] < 0x80 && !(all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n'))
            ascii_out += (char)all[i];
    }
    // The CR just before each LF is the added one; the rest is the input's.
    if (ascii_in != ascii_out)
        std::abort();
    return 0;
}
