// Fuzzer of the "initrd=" search through the load options (outside input):
// efi_load_cmdline_files over arbitrary LoadOptions, against a minimal
// 64-bit firmware whose image volume opens every name as a small file.
// Aborts on any misuse the firmware notices: a name not terminated within
// 256 units, pages freed in another number than allocated, files left open,
// a read outside the pages, or bytes that differ from the files'.
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "efi-stub/data/efi_data.h"

// Each input becomes the LoadOptions of a loaded image record, and one run of
// efi_load_cmdline_files is checked against it. The loader reaches the services below through the
// tables that firmware fills in; they share the page map, the open count and the read position,
// and abort at the first broken rule. The entry point then compares the result with that state.
// The page map is not cleared between inputs, so each run has to end with it empty.
#define MSABI __attribute__((ms_abi))


namespace {

// Not a divisor of the page size, so files straddle pages: the second one covers bytes 3000 to
// 5999 and forces the buffer to grow.
constexpr u64 kFileBytes = 3000;
constexpr u64 kDeviceHandle = 0x1000;

std::map<u64, u64> pages;  // address -> page count
int open_files;
u64 read_at;               // file position of the one open file
u64 loaded_total;

// Repeats every 256 bytes, which does not divide 3000. Byte 3000 of the buffer must therefore be
// 7, the start of a new file, and not the 79 a continued pattern would give.
u8 file_byte(u64 i) { return (u8)(i * 31 + 7); }

// The services use the Microsoft x64 calling convention, as UEFI does on that platform; without
// MSABI the arguments would arrive in the wrong registers.
efi_status_t MSABI allocate_pool(u32, u64 size, void **buffer)
{
    *buffer = std::malloc(size ? size : 1);
    return *buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
efi_status_t MSABI free_pool(void *buffer)
{
    std::free(buffer);
    return EFI_SUCCESS;
}
efi_status_t MSABI allocate_pages(decltype(EFI_ALLOCATE_MAX_ADDRESS), decltype(EFI_LOADER_DATA), u64 count, u64 *address)
{
    // 4096 pages are 16 MiB, room for 5592 files.
    if (!count || count > 4096)
        return EFI_OUT_OF_RESOURCES;
    void *p = std::aligned_alloc(4096, count * 4096);
    if (!p)
        return EFI_OUT_OF_RESOURCES;
    *address = (u64)(uptr)p;
    pages[*address] = count;
    return EFI_SUCCESS;
}
efi_status_t MSABI free_pages(u64 address, unsigned long long count)
{
    auto it = pages.find(address);
    // The count must match the one allocated, since real firmware is told the number of pages to
    // free.
    if (it == pages.end() || it->second != count)
        std::abort();
    pages.erase(it);
    std::free((void *)(uptr)address);
    return EFI_SUCCESS;
}
// No protocol is ever found, so names are not turned into device paths.
efi_status_t MSABI locate_protocol(efi_guid_t *, void *, u64 *out)
{
    *out = 0;
    return EFI_NOT_FOUND;
}
efi_status_t MSABI output_string(void *, const u16 *) { return EFI_SUCCESS; }

efi_file_protocol_64_t root_file, data_file;
efi_simple_file_system_64_t fs;

efi_status_t MSABI file_open(void *self, u64 *out, u16 *name, u64 mode, u64)
{
    if (self != &root_file || mode != EFI_FILE_MODE_READ)
        std::abort();
    u32 n = 0;
    while (n < 256 && name[n])
        n++;
    // At most 255 units and a NUL are accepted. An empty name must not get here either.
    if (n == 256 || n == 0)
        std::abort();
    // Separators must already be '\' when the file is opened.
    for (u32 i = 0; i < n; i++)
        if (name[i] == '/')
            std::abort();
    *out = (u64)(uptr)&data_file;
    // The volume's root counts as open too: one file takes the count to 2, and two closes bring it
    // back to 0.
    open_files++;
    read_at = 0;
    return EFI_SUCCESS;
}
efi_status_t MSABI file_close(void *)
{
    if (--open_files < 0)
        std::abort();
    return EFI_SUCCESS;
}
efi_status_t MSABI file_read(void *self, u64 *size, void *out)
{
    if (self != &data_file)
        std::abort();
    u8 *buffer = (u8 *)out;
    // Serves what is left of the file, so a read at its end yields 0 bytes.
    u64 n = *size < kFileBytes - read_at ? *size : kFileBytes - read_at;
    bool inside = false;
    for (auto &[a, c] : pages)
        inside |= (u64)(uptr)buffer >= a && (u64)(uptr)buffer + n <= a + c * 4096;
    // The bytes written must lie within a single live allocation.
    if (n && !inside)
        std::abort();
    for (u64 i = 0; i < n; i++)
        buffer[i] = file_byte(read_at + i);
    read_at += n;
    *size = n;
    return EFI_SUCCESS;
}
efi_status_t MSABI file_get_info(void *, efi_guid_t *, u64 *size, void *out)
{
    u8 *buffer = (u8 *)out;
    // The 2 extra bytes hold the NUL of an empty file name.
    if (*size < sizeof(efi_file_info_t) + 2)
        return EFI_BUFFER_TOO_SMALL;
    efi_file_info_t info = {};
    info.size = sizeof info + 2;
    info.file_size = kFileBytes;
    std::memcpy(buffer, &info, sizeof info);
    buffer[sizeof info] = buffer[sizeof info + 1] = 0;
    return EFI_SUCCESS;
}
efi_status_t MSABI open_volume(void *, u64 *root)
{
    *root = (u64)(uptr)&root_file;
    open_files++;
    return EFI_SUCCESS;
}
efi_status_t MSABI handle_protocol(void *handle, efi_guid_t *, u64 *out)
{
    if ((u64)(uptr)handle != kDeviceHandle)
        return EFI_UNSUPPORTED;
    *out = (u64)(uptr)&fs;
    return EFI_SUCCESS;
}

// Slots not set here stay 0. The tables store addresses as u64, hence the casts.
struct firmware {
    efi_system_table_64_t st = {};
    efi_boot_services_64_t bs = {};
    efi_simple_text_output_64_t con = {};
    firmware()
    {
        st.hdr.signature = EFI_SYSTEM_TABLE_SIGNATURE;
        st.boottime = (u64)(uptr)&bs;
        st.con_out = (u64)(uptr)&con;
        bs.fn[EFI_BS_ALLOCATE_POOL] = (u64)(uptr)&allocate_pool;
        bs.fn[EFI_BS_FREE_POOL] = (u64)(uptr)&free_pool;
        bs.fn[EFI_BS_ALLOCATE_PAGES] = (u64)(uptr)&allocate_pages;
        bs.fn[EFI_BS_FREE_PAGES] = (u64)(uptr)&free_pages;
        bs.fn[EFI_BS_LOCATE_PROTOCOL] = (u64)(uptr)&locate_protocol;
        bs.fn[EFI_BS_HANDLE_PROTOCOL] = (u64)(uptr)&handle_protocol;
        con.output_string = (u64)(uptr)&output_string;
        fs.open_volume = (u64)(uptr)&open_volume;
        root_file.open = (u64)(uptr)&file_open;
        root_file.close = (u64)(uptr)&file_close;
        data_file.close = (u64)(uptr)&file_close;
        data_file.read = (u64)(uptr)&file_read;
        data_file.get_info = (u64)(uptr)&file_get_info;
    }
};

const u16 kInitrd[] = {'i', 'n', 'i', 't', 'r', 'd', '='};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, size_t size)
{
    // Static because efi_system_table keeps pointing into it between inputs.
    static firmware fw;
    efi_system_table = &fw.st;
    efi_text_to_path_protocol = nullptr;
    // The first byte selects the read mode and still counts as part of the options.
    efi_nochunk = size && (data[0] & 1);
    // Cleared so that an input behaves the same whatever ran before it.
    load_option_descriptor_warned = load_option_workaround_warned = 0;
    open_files = 0;
    // A heap copy of the exact size lets a memory checker catch reads past the options.
    u8 *raw = (u8 *)std::malloc(size ? size : 1);
    if (size)
        std::memcpy(raw, data, size);
    efi_loaded_image_64_t li = {};
    li.device_handle = kDeviceHandle;
    li.load_options = size ? (u64)(uptr)raw : 0;
    li.load_options_size = (u32)size;
    // Nonzero, so the zeros required when no file is loaded must have been written.
    u64 base = 1, total = 1;
    efi_status_t st = efi_load_cmdline_files(&li, kInitrd, sizeof kInitrd, 0x7fffffff, ~0ull, &base, &total);
    if (open_files != 0)
        std::abort();
    if (st == EFI_SUCCESS) {
        // The files back to back, each the same kFileBytes bytes.
        if (!total || total % kFileBytes || pages.size() != 1 || pages.begin()->first != base)
            std::abort();
        for (u64 i = 0; i < total; i++)
            if (((const u8 *)(uptr)base)[i] != file_byte(i % kFileBytes))
                std::abort();
        // Also removes the map entry, leaving it empty for the next input.
        free_pages(base, (unsigned long long)pages.begin()->second);
    } else if (st != EFI_NOT_READY || total != 0 || base != 0 || !pages.empty()) {
        std::abort();
    }
    std::free(raw);
    return 0;
}
