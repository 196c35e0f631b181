// Simulated UEFI firmware: tables in both widths, service models, call log,
// fault injection and the tracking allocator. See fake_efi.h.
#include "fakes/efi/fake_efi.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "efi/efi_call.h"
#include "fakes/fake_cpu.h"

extern "C" {
// The stub's own definition (main flow) replaces this one when linked.
__attribute__((weak)) void *efi_system_table = nullptr;
}

// 64-bit UEFI functions use the Microsoft calling convention. Without the attribute the entry
// points would look for their arguments in the System V registers and read the wrong values.
#define MSABI __attribute__((ms_abi))

namespace {

// The firmware the entry points work on. They are plain functions with no object argument, so only
// one fake_efi may exist at a time; the constructor sets this and the destructor clears it.
fake_efi *g_current = nullptr;

// Size of the arena behind firmware_alloc(), which holds tables, tokens, handles and strings.
// Nothing in it is freed one by one.
constexpr u64 kFirmwareBytes = 4ull << 20;
constexpr u64 kStackBytes = 8ull << 20;
// Distance between two 32-bit function tokens. fn_entry() multiplies by it and service_of_token()
// divides by it.
constexpr u64 kTokenStride = 16;
constexpr u64 kBootServicesSignature = 0x56524553544f4f42ull;
constexpr u64 kRuntimeServicesSignature = 0x56524553544e5552ull;

// Argument kinds per service: 'p' pointer or UINTN (one slot), 'i' 32-bit
// value (one slot), 'q' 64-bit value (two slots, low half first).
const char *kinds_of(unsigned service)
{
    // The string drives both the decoding and the checks: dispatch32() consumes one or two slots
    // per letter, and a null result marks a service without a model. For example "qp" for
    // FreePages covers three 32-bit slots, two for the address and one for the page count.
    switch (service) {
    case FAKE_BS_ALLOCATE_PAGES: return "iipp";
    case FAKE_BS_FREE_PAGES: return "qp";
    case FAKE_BS_GET_MEMORY_MAP: return "ppppp";
    case FAKE_BS_ALLOCATE_POOL: return "ipp";
    case FAKE_BS_FREE_POOL: return "p";
    case FAKE_BS_HANDLE_PROTOCOL: return "ppp";
    case FAKE_BS_INSTALL_CONFIGURATION_TABLE: return "pp";
    case FAKE_BS_EXIT: return "pppp";
    case FAKE_BS_EXIT_BOOT_SERVICES: return "pp";
    case FAKE_BS_STALL: return "p";
    case FAKE_BS_SET_WATCHDOG_TIMER: return "pqpp";
    case FAKE_BS_OPEN_PROTOCOL: return "pppppi";
    case FAKE_BS_CLOSE_PROTOCOL: return "pppp";
    case FAKE_BS_LOCATE_HANDLE_BUFFER: return "ipppp";
    case FAKE_BS_LOCATE_PROTOCOL: return "ppp";
    case FAKE_BS_CALCULATE_CRC32: return "ppp";
    case FAKE_RT_GET_VARIABLE: return "ppppp";
    case FAKE_RT_SET_VARIABLE: return "ppipp";
    case FAKE_CON_OUTPUT_STRING: return "pp";
    case FAKE_RNG_GET_INFO: return "ppp";
    case FAKE_RNG_GET_RNG: return "pppp";
    case FAKE_MEMATTR_GET: return "pqqp";
    case FAKE_MEMATTR_SET: return "pqqq";
    case FAKE_MEMATTR_CLEAR: return "pqqq";
    case FAKE_DXE_GET_MEMORY_SPACE_DESCRIPTOR: return "qp";
    case FAKE_DXE_SET_MEMORY_SPACE_ATTRIBUTES: return "qqq";
    case FAKE_ACCEPTANCE_CALL: return "p";
    default: return nullptr;
    }
}

// Ids 0x100 to 0x1ff are the runtime services, which stay usable after ExitBootServices. Any other
// id, added functions included, is refused by begin() from then on.
bool is_boot_time_service(unsigned service)
{
    return service < 0x100 || service >= 0x200;
}

// Entry point for native 64-bit callers, one instantiation per service, so the function address
// alone tells which service was meant. It reads seven arguments whatever the caller passed; those
// beyond the service's kinds string hold leftovers and mean nothing. The null slots argument marks
// a call without 32-bit slots.
template <unsigned ID>
efi_status_t MSABI shim64(u64 a0, u64 a1, u64 a2, u64 a3, u64 a4, u64 a5, u64 a6)
{
    u64 a[7] = {a0, a1, a2, a3, a4, a5, a6};
    return fake_efi::current()->invoke(ID, a, nullptr);
}

// Fills table entries that have no model. The template number survives as the index in the error
// text.
template <unsigned K> efi_status_t MSABI unimplemented64()
{
    return fake_efi::current()->unimplemented(K);
}

// Turns a run-time index into a template instantiation: the pack expands to a table holding the
// address of each unimplemented64<K>. The index must be below the length of the sequence, which is
// 64 at both call sites.
template <unsigned... K> u64 unimplemented_fn(unsigned k, std::integer_sequence<unsigned, K...>)
{
    static const u64 table[] = {(u64)(uptr)&unimplemented64<K>...};
    return table[k];
}

// The same technique for functions that tests add, with ids counted from FAKE_ADDED_BASE.
template <unsigned... K> u64 added_shim(unsigned k, std::integer_sequence<unsigned, K...>)
{
    static const u64 table[] = {(u64)(uptr)&shim64<FAKE_ADDED_BASE + K>...};
    return table[k];
}

// Chooses the address for a 64-bit table entry: added functions first, then the modelled services,
// then an entry that reports the call as unmodelled.
u64 shim_of(unsigned service)
{
    if (service >= FAKE_ADDED_BASE && service < FAKE_ADDED_LIMIT)
        return added_shim(service - FAKE_ADDED_BASE,
                          std::make_integer_sequence<unsigned, FAKE_ADDED_LIMIT - FAKE_ADDED_BASE>{});
    switch (service) {
// The id has to be a constant here, since it selects the template instantiation.
#define S(id) \
    case id: return (u64)(uptr)&shim64<id>;
        S(FAKE_BS_ALLOCATE_PAGES)
        S(FAKE_BS_FREE_PAGES)
        S(FAKE_BS_GET_MEMORY_MAP)
        S(FAKE_BS_ALLOCATE_POOL)
        S(FAKE_BS_FREE_POOL)
        S(FAKE_BS_HANDLE_PROTOCOL)
        S(FAKE_BS_INSTALL_CONFIGURATION_TABLE)
        S(FAKE_BS_EXIT)
        S(FAKE_BS_EXIT_BOOT_SERVICES)
        S(FAKE_BS_STALL)
        S(FAKE_BS_SET_WATCHDOG_TIMER)
        S(FAKE_BS_OPEN_PROTOCOL)
        S(FAKE_BS_CLOSE_PROTOCOL)
        S(FAKE_BS_LOCATE_HANDLE_BUFFER)
        S(FAKE_BS_LOCATE_PROTOCOL)
        S(FAKE_BS_CALCULATE_CRC32)
        S(FAKE_RT_GET_VARIABLE)
        S(FAKE_RT_SET_VARIABLE)
        S(FAKE_CON_OUTPUT_STRING)
        S(FAKE_RNG_GET_INFO)
        S(FAKE_RNG_GET_RNG)
        S(FAKE_MEMATTR_GET)
        S(FAKE_MEMATTR_SET)
        S(FAKE_MEMATTR_CLEAR)
        S(FAKE_DXE_GET_MEMORY_SPACE_DESCRIPTOR)
        S(FAKE_DXE_SET_MEMORY_SPACE_ATTRIBUTES)
        S(FAKE_ACCEPTANCE_CALL)
#undef S
    default: break;
    }
    if (service < 0x100)
        return unimplemented_fn(service, std::make_integer_sequence<unsigned, 64>{});
    // Runtime functions are reported with their index raised by 44, so function 2 appears as 46.
    // The sum has to stay below the 64 entries of the table.
    if (service < 0x200)
        return unimplemented_fn(service - 0x100 + 44, std::make_integer_sequence<unsigned, 64>{});
    return 0;
}

// The 16 raw bytes become part of a map key. The explicit length matters, as a GUID may contain
// zero bytes.
std::string guid_key(u64 guid)
{
    return std::string((const char *)(uptr)guid, 16);
}

// Copies up to, and without, the terminating zero unit, so the address must point to a terminated
// string.
std::u16string read_u16(u64 addr)
{
    std::u16string s;
    for (const u16 *p = (const u16 *)(uptr)addr; *p; p++)
        s.push_back((char16_t)*p);
    return s;
}

} // namespace

// For an added function the returned pointer belongs to the current firmware and must not be kept
// after that object is gone.
const char *fake_efi_service_name(unsigned id)
{
    switch (id) {
    case FAKE_BS_ALLOCATE_PAGES: return "AllocatePages";
    case FAKE_BS_FREE_PAGES: return "FreePages";
    case FAKE_BS_GET_MEMORY_MAP: return "GetMemoryMap";
    case FAKE_BS_ALLOCATE_POOL: return "AllocatePool";
    case FAKE_BS_FREE_POOL: return "FreePool";
    case FAKE_BS_HANDLE_PROTOCOL: return "HandleProtocol";
    case FAKE_BS_INSTALL_CONFIGURATION_TABLE: return "InstallConfigurationTable";
    case FAKE_BS_EXIT: return "Exit";
    case FAKE_BS_EXIT_BOOT_SERVICES: return "ExitBootServices";
    case FAKE_BS_STALL: return "Stall";
    case FAKE_BS_SET_WATCHDOG_TIMER: return "SetWatchdogTimer";
    case FAKE_BS_OPEN_PROTOCOL: return "OpenProtocol";
    case FAKE_BS_CLOSE_PROTOCOL: return "CloseProtocol";
    case FAKE_BS_LOCATE_HANDLE_BUFFER: return "LocateHandleBuffer";
    case FAKE_BS_LOCATE_PROTOCOL: return "LocateProtocol";
    case FAKE_BS_CALCULATE_CRC32: return "CalculateCrc32";
    case FAKE_RT_GET_VARIABLE: return "GetVariable";
    case FAKE_RT_SET_VARIABLE: return "SetVariable";
    case FAKE_CON_OUTPUT_STRING: return "OutputString";
    case FAKE_RNG_GET_INFO: return "RNG.GetInfo";
    case FAKE_RNG_GET_RNG: return "RNG.GetRNG";
    case FAKE_MEMATTR_GET: return "GetMemoryAttributes";
    case FAKE_MEMATTR_SET: return "SetMemoryAttributes";
    case FAKE_MEMATTR_CLEAR: return "ClearMemoryAttributes";
    case FAKE_DXE_GET_MEMORY_SPACE_DESCRIPTOR: return "GetMemorySpaceDescriptor";
    case FAKE_DXE_SET_MEMORY_SPACE_ATTRIBUTES: return "SetMemorySpaceAttributes";
    case FAKE_ACCEPTANCE_CALL: return "MemoryAcceptance";
    default:
        if (fake_efi::current() && fake_efi::current()->added_name(id))
            return fake_efi::current()->added_name(id);
        return "unimplemented";
    }
}

bool fake_efi_guid_equal(const efi_guid_t &a, const efi_guid_t &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Converts UTF-16 units to UTF-8. The pair d83d de00 becomes 0x10000 + (0x3d << 10) + 0x200 =
// 0x1f600 and takes four bytes; the single unit 00e9 becomes c3 a9.
std::string fake_efi_utf16_to_utf8(const std::vector<u16> &u)
{
    std::string out;
    for (size_t i = 0; i < u.size(); i++) {
        u32 c = u[i];
        // Both halves must be present and in order. The combining step advances i past the low
        // half; an unpaired surrogate falls through and is written as three bytes like any other
        // unit.
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < u.size() && u[i + 1] >= 0xdc00 && u[i + 1] < 0xe000)
            c = 0x10000 + ((c - 0xd800) << 10) + (u[++i] - 0xdc00);
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xc0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += (char)(0xe0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3f));
            out += (char)(0x80 | (c & 0x3f));
        } else {
            out += (char)(0xf0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3f));
            out += (char)(0x80 | ((c >> 6) & 0x3f));
            out += (char)(0x80 | (c & 0x3f));
        }
    }
    return out;
}

fake_efi *fake_efi::current() { return g_current; }

// Lays out one low mapping as arena, heap and stack, builds the tables in the arena and then
// publishes them through the globals that the code under test reads. Nothing is published when the
// mapping fails.
fake_efi::fake_efi(int width, u64 memory_bytes) : width_(width)
{
    if (g_current)
        ADD_FAILURE() << "two simulated firmwares at once";
    g_current = this;
    memory_bytes = (memory_bytes + 0x1fffff) & ~0x1fffffull;
    // The extra 2 MiB pay for rounding the heap base up to a 2 MiB boundary, whatever address mmap
    // returns.
    mem_size_ = kFirmwareBytes + (2ull << 20) + memory_bytes + kStackBytes;
    // 32-bit tables store addresses in 32 bits, so the whole block must lie low. MAP_NORESERVE
    // keeps a large simulated memory from being charged before it is touched.
    void *m = mmap(nullptr, mem_size_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) {
        ADD_FAILURE() << "mmap(MAP_32BIT) failed";
        // A size of 0 with mem_ unset keeps the destructor from unmapping anything.
        mem_size_ = 0;
        return;
    }
    mem_ = (u64)(uptr)m;
    fw_next_ = mem_;
    fw_end_ = mem_ + kFirmwareBytes;
    heap_base_ = (fw_end_ + 0x1fffff) & ~0x1fffffull;
    heap_size_ = memory_bytes;
    stack_ = heap_base_ + heap_size_;
    stack_size_ = kStackBytes;
    // The arena bounds have to be in place first, because all tables come from firmware_alloc().
    build_tables();
    // The arena is listed as in use, so no allocation can land on the tables. The stack at the end
    // of the block is not listed at all.
    add_region(EFI_BOOT_SERVICES_DATA, mem_, kFirmwareBytes / EFI_PAGE_SIZE);
    add_region(EFI_CONVENTIONAL_MEMORY, heap_base_, heap_size_ / EFI_PAGE_SIZE);
    // Tells the call layer which table layout and calling path to use, so it must agree with the
    // width of the tables just built.
    efi_is_native_64bit = width_ == 64 ? 1 : 0;
    efi_system_table = (void *)(uptr)system_table_;
}

fake_efi::~fake_efi()
{
    // Misuse collected during the run fails the test here, at the latest point. A test that
    // provokes misuse on purpose clears expect_clean.
    if (expect_clean && !errors.empty()) {
        std::string all;
        for (auto &e : errors)
            all += "  " + e + "\n";
        ADD_FAILURE() << "simulated firmware saw misuse:\n" << all;
    }
    if (mem_)
        munmap((void *)(uptr)mem_, mem_size_);
    if (high_size_)
        munmap((void *)(uptr)high_base_, high_size_);
    // Put the globals back to the native, no-firmware state, so the next test does not see
    // pointers into unmapped memory.
    efi_is_native_64bit = 1;
    efi_system_table = nullptr;
    g_current = nullptr;
}

// Bump allocator over the arena. The alignment must be a power of two; the memory is zeroed, which
// callers rely on for string terminators and unset table fields. It returns 0 and fails the test
// when the arena is used up.
u64 fake_efi::firmware_alloc(u64 size, u64 align)
{
    u64 a = (fw_next_ + align - 1) & ~(align - 1);
    if (a + size > fw_end_) {
        ADD_FAILURE() << "simulated firmware out of table memory";
        return 0;
    }
    fw_next_ = a + size;
    std::memset((void *)(uptr)a, 0, size);
    return a;
}

// What a table field holds for a service. In 64-bit mode it is a callable function; in 32-bit mode
// it is a token, an address that only names the service: service 0x101 becomes token_base_ +
// 0x1010.
u64 fake_efi::fn_entry(unsigned service)
{
    if (width_ == 64)
        return shim_of(service);
    // The token block for added functions exists only after the first add_function().
    if (service >= FAKE_ADDED_BASE)
        return added_token_base_ + kTokenStride * (service - FAKE_ADDED_BASE);
    return token_base_ + kTokenStride * service;
}

// The inverse of fn_entry() in 32-bit mode. token_base_ + 0x30 is service 3, while token_base_ +
// 0x38 is no token, as it is not a multiple of the stride. FAKE_SERVICE_END means that the address
// names no service.
unsigned fake_efi::service_of_token(u32 token) const
{
    // Checked before the normal range and limited to functions really registered, not to the whole
    // reserved block.
    if (added_token_base_ && token >= added_token_base_ &&
        token < added_token_base_ + kTokenStride * added_.size() && (token - added_token_base_) % kTokenStride == 0)
        return FAKE_ADDED_BASE + (unsigned)((token - added_token_base_) / kTokenStride);
    if (token < token_base_ || (token - token_base_) % kTokenStride)
        return FAKE_SERVICE_END;
    u64 id = (token - token_base_) / kTokenStride;
    return id < FAKE_SERVICE_END ? (unsigned)id : FAKE_SERVICE_END;
}

void fake_efi::build_tables()
{
    // The tokens come before the tables because the 32-bit branch of fn_entry() computes from
    // token_base_.
    token_base_ = firmware_alloc(kTokenStride * FAKE_SERVICE_END, 4096);
    std::memset((void *)(uptr)token_base_, 0xcc, kTokenStride * FAKE_SERVICE_END);
    // Handles are just distinct addresses, 16 bytes apart, from this page. The fake compares them
    // and does not look behind them.
    next_handle_ = firmware_alloc(4096, 4096);
    image_handle_ = next_handle_;
    next_handle_ += 16;
    u64 con_handle = next_handle_;
    next_handle_ += 16;
    bool w64 = width_ == 64;

    // Services tables.
    if (w64) {
        auto *bs = (efi_boot_services_64_t *)(uptr)firmware_alloc(sizeof(efi_boot_services_64_t));
        bs->hdr.signature = kBootServicesSignature;
        bs->hdr.headersize = sizeof *bs;
        // Each slot gets an entry, modelled or not. A call to a service without a model then ends
        // as a reported error and not as a jump through null.
        for (unsigned k = 0; k < EFI_BS_COUNT; k++)
            bs->fn[k] = fn_entry(k);
        auto *rt = (efi_runtime_services_64_t *)(uptr)firmware_alloc(sizeof(efi_runtime_services_64_t));
        rt->hdr.signature = kRuntimeServicesSignature;
        for (unsigned k = 0; k < EFI_RT_COUNT; k++)
            rt->fn[k] = fn_entry(0x100 + k);
        boot_services_ = (u64)(uptr)bs;
        runtime_services_ = (u64)(uptr)rt;
        auto *con = (efi_simple_text_output_64_t *)(uptr)firmware_alloc(64);
        con->output_string = fn_entry(FAKE_CON_OUTPUT_STRING);
        con_out_ = (u64)(uptr)con;
    } else {
        auto *bs = (efi_boot_services_32_t *)(uptr)firmware_alloc(sizeof(efi_boot_services_32_t));
        bs->hdr.signature = kBootServicesSignature;
        bs->hdr.headersize = sizeof *bs;
        for (unsigned k = 0; k < EFI_BS_COUNT; k++)
            bs->fn[k] = (u32)fn_entry(k);
        auto *rt = (efi_runtime_services_32_t *)(uptr)firmware_alloc(sizeof(efi_runtime_services_32_t));
        rt->hdr.signature = kRuntimeServicesSignature;
        for (unsigned k = 0; k < EFI_RT_COUNT; k++)
            rt->fn[k] = (u32)fn_entry(0x100 + k);
        boot_services_ = (u64)(uptr)bs;
        runtime_services_ = (u64)(uptr)rt;
        auto *con = (efi_simple_text_output_32_t *)(uptr)firmware_alloc(64);
        con->output_string = (u32)fn_entry(FAKE_CON_OUTPUT_STRING);
        con_out_ = (u64)(uptr)con;
    }
    // Sized with the 64-bit entry, the larger one, so the same capacity holds in both widths.
    config_array_ = firmware_alloc(sizeof(efi_config_table_64_t) * config_capacity_);

    // System table.
    if (w64) {
        // Built after the service tables because it copies their addresses. The table count stays
        // 0 from the cleared memory until sync_config_tables() runs.
        auto *st = (efi_system_table_64_t *)(uptr)firmware_alloc(sizeof(efi_system_table_64_t));
        st->hdr.signature = EFI_SYSTEM_TABLE_SIGNATURE;
        st->hdr.revision = 0x20046;
        st->hdr.headersize = sizeof *st;
        st->con_out_handle = con_handle;
        st->con_out = con_out_;
        // Standard error goes to the same protocol as normal output, so both end up in
        // console_chunks.
        st->stderr_handle = con_handle;
        st->stderr_out = con_out_;
        st->runtime = runtime_services_;
        st->boottime = boot_services_;
        st->tables = config_array_;
        system_table_ = (u64)(uptr)st;
    } else {
        auto *st = (efi_system_table_32_t *)(uptr)firmware_alloc(sizeof(efi_system_table_32_t));
        st->hdr.signature = EFI_SYSTEM_TABLE_SIGNATURE;
        st->hdr.revision = 0x20046;
        st->hdr.headersize = sizeof *st;
        st->con_out_handle = (u32)con_handle;
        st->con_out = (u32)con_out_;
        st->stderr_handle = (u32)con_handle;
        st->stderr_out = (u32)con_out_;
        st->runtime = (u32)runtime_services_;
        st->boottime = (u32)boot_services_;
        st->tables = (u32)config_array_;
        system_table_ = (u64)(uptr)st;
    }
    set_firmware_vendor(u"Simulated firmware");

    // The loaded image of the stub.
    if (w64) {
        auto *li = (efi_loaded_image_64_t *)(uptr)firmware_alloc(sizeof(efi_loaded_image_64_t));
        li->revision = 0x1000;
        li->system_table = system_table_;
        li->image_code_type = EFI_LOADER_CODE;
        li->image_data_type = EFI_LOADER_DATA;
        loaded_image_ = (u64)(uptr)li;
    } else {
        auto *li = (efi_loaded_image_32_t *)(uptr)firmware_alloc(sizeof(efi_loaded_image_32_t));
        li->revision = 0x1000;
        li->system_table = (u32)system_table_;
        li->image_code_type = EFI_LOADER_CODE;
        li->image_data_type = EFI_LOADER_DATA;
        loaded_image_ = (u64)(uptr)li;
    }
    // The stub finds its loaded image by asking for this protocol on image_handle_, the same
    // handle that Exit and ExitBootServices are checked against.
    install_protocol(EFI_LOADED_IMAGE_PROTOCOL_GUID, loaded_image_, image_handle_);
    set_load_options(u"");
}

void fake_efi::set_firmware_vendor(const std::u16string &vendor)
{
    // One unit more than the text, left zero by firmware_alloc(), serves as the terminator.
    u64 s = firmware_alloc((vendor.size() + 1) * 2, 2);
    std::memcpy((void *)(uptr)s, vendor.data(), vendor.size() * 2);
    if (width_ == 64)
        ((efi_system_table_64_t *)(uptr)system_table_)->fw_vendor = s;
    else
        ((efi_system_table_32_t *)(uptr)system_table_)->fw_vendor = (u32)s;
}

// The size is in bytes. Nothing is checked here, so a test can describe options that are odd in
// length or not terminated.
void fake_efi::set_loaded_image_options(u64 addr, u32 size)
{
    if (width_ == 64) {
        auto *li = (efi_loaded_image_64_t *)(uptr)loaded_image_;
        li->load_options = addr;
        li->load_options_size = size;
    } else {
        auto *li = (efi_loaded_image_32_t *)(uptr)loaded_image_;
        li->load_options = (u32)addr;
        li->load_options_size = size;
    }
}

// The reported size covers the terminator: u"ab" gives 6 bytes. Empty text is passed on as a null
// pointer with size 0.
void fake_efi::set_load_options(const std::u16string &text)
{
    u32 size = (u32)(text.size() + 1) * 2;
    u64 s = firmware_alloc(size, 2);
    std::memcpy((void *)(uptr)s, text.data(), text.size() * 2);
    set_loaded_image_options(text.empty() ? 0 : s, text.empty() ? 0 : size);
}

// Reports exactly the given bytes. The two zero bytes placed behind them are not counted, so code
// that trusts the size sees an unterminated string.
void fake_efi::set_load_options_bytes(const std::vector<u8> &raw)
{
    u64 s = firmware_alloc(raw.size() + 2, 2);
    std::memcpy((void *)(uptr)s, raw.data(), raw.size());
    set_loaded_image_options(s, (u32)raw.size());
}

void fake_efi::set_image(u64 base, u64 size)
{
    if (width_ == 64) {
        auto *li = (efi_loaded_image_64_t *)(uptr)loaded_image_;
        li->image_base = base;
        li->image_size = size;
    } else {
        auto *li = (efi_loaded_image_32_t *)(uptr)loaded_image_;
        li->image_base = (u32)base;
        // The size field is not cut, unlike the base, because it is 64 bits wide in both layouts.
        li->image_size = size;
    }
}

// Adds an interface to a handle, or to a new handle when 0 is passed, and returns the handle.
// Duplicates are kept; lookups take the first match, so the earlier installation wins.
u64 fake_efi::install_protocol(const efi_guid_t &guid, u64 interface, u64 handle)
{
    if (!handle) {
        handle = next_handle_;
        next_handle_ += 16;
    }
    protocols_.push_back({handle, guid, interface});
    return handle;
}

// config_ is the master copy; this writes it out in the layout the stub reads and updates the
// count in the system table. Entries left over behind the count are stale but outside the visible
// range.
void fake_efi::sync_config_tables()
{
    if (width_ == 64) {
        auto *t = (efi_config_table_64_t *)(uptr)config_array_;
        for (size_t i = 0; i < config_.size(); i++)
            t[i] = {config_[i].first, config_[i].second};
        ((efi_system_table_64_t *)(uptr)system_table_)->nr_tables = config_.size();
    } else {
        auto *t = (efi_config_table_32_t *)(uptr)config_array_;
        for (size_t i = 0; i < config_.size(); i++) {
            t[i].guid = config_[i].first;
            t[i].table = (u32)config_[i].second;
        }
        ((efi_system_table_32_t *)(uptr)system_table_)->nr_tables = (u32)config_.size();
    }
}

// An existing GUID has its table address replaced, so a GUID appears once. With the array at
// capacity a new GUID is not added.
void fake_efi::add_config_table(const efi_guid_t &guid, u64 table)
{
    for (auto &c : config_)
        if (fake_efi_guid_equal(c.first, guid)) {
            c.second = table;
            sync_config_tables();
            return;
        }
    if (config_.size() < config_capacity_)
        config_.push_back({guid, table});
    sync_config_tables();
}

u64 fake_efi::find_config_table(const efi_guid_t &guid) const
{
    for (auto &c : config_)
        if (fake_efi_guid_equal(c.first, guid))
            return c.second;
    return 0;
}

// Test-side access that skips the service model: no call is logged, and empty data stores an empty
// variable, whereas the SetVariable service deletes on size 0.
void fake_efi::set_variable(const std::u16string &name, const efi_guid_t &guid, u32 attributes,
                            const std::vector<u8> &data)
{
    variables_[{name, guid_key((u64)(uptr)&guid)}] = {attributes, data};
}

// On a miss *data is left as it was. A null data pointer turns this into a pure existence check.
bool fake_efi::get_variable(const std::u16string &name, const efi_guid_t &guid,
                            std::vector<u8> *data) const
{
    auto it = variables_.find({name, guid_key((u64)(uptr)&guid)});
    if (it == variables_.end())
        return false;
    if (data)
        *data = it->second.second;
    return true;
}

// Sets the scripted bytes and installs the protocol. The read position rng_next is left alone, so
// call this before the first draw if the bytes are to come from the start.
void fake_efi::enable_rng(std::vector<u8> bytes)
{
    rng_bytes = std::move(bytes);
    u64 p = firmware_alloc(16);
    if (width_ == 64) {
        auto *r = (efi_rng_protocol_64_t *)(uptr)p;
        r->get_info = fn_entry(FAKE_RNG_GET_INFO);
        r->get_rng = fn_entry(FAKE_RNG_GET_RNG);
    } else {
        auto *r = (efi_rng_protocol_32_t *)(uptr)p;
        r->get_info = (u32)fn_entry(FAKE_RNG_GET_INFO);
        r->get_rng = (u32)fn_entry(FAKE_RNG_GET_RNG);
    }
    install_protocol(EFI_RNG_PROTOCOL_GUID, p);
}

// The 24 bytes hold three 8-byte function pointers; the 32-bit form uses the first 12.
void fake_efi::enable_memory_attribute()
{
    u64 p = firmware_alloc(24);
    if (width_ == 64) {
        auto *m = (efi_memory_attribute_protocol_64_t *)(uptr)p;
        m->get_memory_attributes = fn_entry(FAKE_MEMATTR_GET);
        m->set_memory_attributes = fn_entry(FAKE_MEMATTR_SET);
        m->clear_memory_attributes = fn_entry(FAKE_MEMATTR_CLEAR);
    } else {
        auto *m = (efi_memory_attribute_protocol_32_t *)(uptr)p;
        m->get_memory_attributes = (u32)fn_entry(FAKE_MEMATTR_GET);
        m->set_memory_attributes = (u32)fn_entry(FAKE_MEMATTR_SET);
        m->clear_memory_attributes = (u32)fn_entry(FAKE_MEMATTR_CLEAR);
    }
    install_protocol(EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, p);
}

// The services are published as a configuration table, not as a protocol. Without explicit regions
// the heap is described as one system memory region that is execute-never, so a walk over it has
// something to change.
void fake_efi::enable_dxe_services(std::vector<fake_efi_gcd_region> regions)
{
    if (regions.empty())
        regions.push_back({heap_base_, heap_size_, EFI_MEMORY_WB | EFI_MEMORY_XP | EFI_MEMORY_RO,
                           EFI_MEMORY_WB | EFI_MEMORY_XP, EFI_GCD_MEMORY_TYPE_SYSTEM_MEMORY});
    gcd = std::move(regions);
    u64 p = firmware_alloc(sizeof(efi_dxe_services_64_t));
    if (width_ == 64) {
        auto *d = (efi_dxe_services_64_t *)(uptr)p;
        d->hdr.signature = EFI_DXE_SERVICES_SIGNATURE;
        // Fill all entries with the unmodelled function first, then replace the two that have a
        // model.
        for (unsigned k = 0; k < EFI_DXE_COUNT; k++)
            d->fn[k] = fn_entry(FAKE_UNIMPLEMENTED);
        d->fn[EFI_DXE_GET_MEMORY_SPACE_DESCRIPTOR] = fn_entry(FAKE_DXE_GET_MEMORY_SPACE_DESCRIPTOR);
        d->fn[EFI_DXE_SET_MEMORY_SPACE_ATTRIBUTES] = fn_entry(FAKE_DXE_SET_MEMORY_SPACE_ATTRIBUTES);
    } else {
        auto *d = (efi_dxe_services_32_t *)(uptr)p;
        d->hdr.signature = EFI_DXE_SERVICES_SIGNATURE;
        for (unsigned k = 0; k < EFI_DXE_COUNT; k++)
            d->fn[k] = (u32)fn_entry(FAKE_UNIMPLEMENTED);
        d->fn[EFI_DXE_GET_MEMORY_SPACE_DESCRIPTOR] = (u32)fn_entry(FAKE_DXE_GET_MEMORY_SPACE_DESCRIPTOR);
        d->fn[EFI_DXE_SET_MEMORY_SPACE_ATTRIBUTES] = (u32)fn_entry(FAKE_DXE_SET_MEMORY_SPACE_ATTRIBUTES);
    }
    dxe_table_ = p;
    add_config_table(EFI_DXE_SERVICES_TABLE_GUID, p);
}

// Overwrites the first eight bytes of the table, where the header keeps its signature. It has no
// effect before enable_dxe_services().
void fake_efi::set_dxe_signature(u64 sig)
{
    if (dxe_table_)
        *(u64 *)(uptr)dxe_table_ = sig;
}

// The interface is a single function pointer. Its address is kept so that acceptance_call() can
// check which pointer the caller passed.
void fake_efi::enable_memory_acceptance(efi_status_t result)
{
    acceptance_result_ = result;
    u64 p = firmware_alloc(16);
    if (width_ == 64)
        *(u64 *)(uptr)p = fn_entry(FAKE_ACCEPTANCE_CALL);
    else
        *(u32 *)(uptr)p = (u32)fn_entry(FAKE_ACCEPTANCE_CALL);
    install_protocol(MEMORY_ACCEPTANCE_PROTOCOL_GUID, p);
    acceptance_interface_ = p;
}

// --- memory map ---------------------------------------------------------

void fake_efi::add_region(u32 type, u64 phys, u64 pages, u64 attribute)
{
    efi_memory_desc_t d{};
    d.type = type;
    d.phys_addr = phys;
    d.num_pages = pages;
    // 0 means write-back here, so a descriptor without any attribute cannot be made through this
    // call.
    d.attribute = attribute ? attribute : EFI_MEMORY_WB;
    // Keeps map_ sorted by address, which merge_map() needs to see neighbours and find_free()
    // needs to start from the top. Overlaps are not checked.
    auto it = map_.begin();
    while (it != map_.end() && it->phys_addr < phys)
        ++it;
    map_.insert(it, d);
    map_changed();
}

// Adds free memory above 4 GiB, for code that must cope with addresses that do not fit 32 bits.
// One such range is tracked, so a second call fails the test. Returns the base, or 0 on failure.
u64 fake_efi::add_high_memory(u64 bytes)
{
    if (high_size_) {
        ADD_FAILURE() << "add_high_memory twice";
        return 0;
    }
    bytes = (bytes + 0x1fffff) & ~0x1fffffull;
    // 2 MiB-aligned inside a larger reservation, well above 4 GiB.
    u64 span = bytes + (2ull << 20);
    // The address is a hint without MAP_FIXED, so the kernel may choose another; the result is
    // checked against 4 GiB next.
    void *m = mmap((void *)(uptr)0x7e0000000000ull, span, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED || (u64)(uptr)m < (1ull << 32)) {
        ADD_FAILURE() << "no memory above 4 GiB";
        if (m != MAP_FAILED)
            munmap(m, span);
        return 0;
    }
    // Round up inside the larger reservation and give back both ends. If mmap returned
    // 0x7e0000001000, the base is 0x7e0000200000, the head is 0x1ff000 bytes and the tail 0x1000
    // bytes.
    u64 base = ((u64)(uptr)m + 0x1fffff) & ~0x1fffffull;
    if (base != (u64)(uptr)m)
        munmap(m, base - (u64)(uptr)m);
    u64 end = (u64)(uptr)m + span;
    if (end != base + bytes)
        munmap((void *)(uptr)(base + bytes), end - (base + bytes));
    // The destructor unmaps exactly this trimmed range.
    high_base_ = base;
    high_size_ = bytes;
    add_region(EFI_CONVENTIONAL_MEMORY, base, bytes / EFI_PAGE_SIZE);
    return base;
}

// Tells whether the whole range is real memory. A test may also list regions that exist only as
// descriptors, and those must not be touched.
bool fake_efi::backed(u64 start, u64 end) const
{
    return (start >= heap_base_ && end <= heap_base_ + heap_size_) ||
           (high_size_ && start >= high_base_ && end <= high_base_ + high_size_);
}

// Also drops the entries for the arena and the heap. The memory stays mapped, but allocations fail
// until add_region() lists free memory again.
void fake_efi::clear_regions()
{
    map_.clear();
    map_changed();
}

// Joins free neighbours that touch and have equal attributes. Allocated descriptors are not
// joined, so each allocation keeps a descriptor of its own.
void fake_efi::merge_map()
{
    // i stays put after a merge, so three or more adjacent pieces collapse into one. Writing i + 1
    // < size() also copes with an empty map, where size() - 1 would wrap.
    for (size_t i = 0; i + 1 < map_.size();) {
        efi_memory_desc_t &a = map_[i], &b = map_[i + 1];
        if (a.type == EFI_CONVENTIONAL_MEMORY && b.type == EFI_CONVENTIONAL_MEMORY &&
            a.attribute == b.attribute && a.phys_addr + a.num_pages * EFI_PAGE_SIZE == b.phys_addr) {
            a.num_pages += b.num_pages;
            map_.erase(map_.begin() + (long)i + 1);
        } else {
            i++;
        }
    }
}

// Turns [start, start + pages) of one descriptor of type from into type to.
static bool retype(std::vector<efi_memory_desc_t> &map, u64 start, u64 pages, u32 from, u32 to)
{
    // The range must lie inside a single descriptor of type from, otherwise nothing changes. Two
    // pages at 0x104000 cut from 16 pages at 0x100000 leave 4 pages, the 2 retyped ones and 10
    // pages, all with the old attribute.
    u64 end = start + pages * EFI_PAGE_SIZE;
    for (size_t i = 0; i < map.size(); i++) {
        // A copy, because the erase below would leave a reference dangling.
        efi_memory_desc_t d = map[i];
        u64 dend = d.phys_addr + d.num_pages * EFI_PAGE_SIZE;
        if (d.type != from || start < d.phys_addr || end > dend)
            continue;
        std::vector<efi_memory_desc_t> parts;
        if (start > d.phys_addr) {
            efi_memory_desc_t lo = d;
            lo.num_pages = (start - d.phys_addr) / EFI_PAGE_SIZE;
            parts.push_back(lo);
        }
        efi_memory_desc_t mid = d;
        mid.type = to;
        mid.phys_addr = start;
        mid.num_pages = pages;
        parts.push_back(mid);
        if (end < dend) {
            efi_memory_desc_t hi = d;
            hi.phys_addr = end;
            hi.num_pages = (dend - end) / EFI_PAGE_SIZE;
            parts.push_back(hi);
        }
        map.erase(map.begin() + (long)i);
        map.insert(map.begin() + (long)i, parts.begin(), parts.end());
        return true;
    }
    return false;
}

// Takes pages out of free memory. It returns false, with the map unchanged, unless the whole range
// is free within one descriptor.
bool fake_efi::carve(u64 start, u64 pages, u32 type)
{
    if (!retype(map_, start, pages, EFI_CONVENTIONAL_MEMORY, type))
        return false;
    map_changed();
    u64 end = start + pages * EFI_PAGE_SIZE;
    // Fill new memory with a non-zero pattern, so code that expects zeroed pages is caught. Ranges
    // without real memory behind them are skipped, as the write would crash.
    if (backed(start, end))
        std::memset((void *)(uptr)start, 0xa5, pages * EFI_PAGE_SIZE);
    return true;
}

// Gives a range back and merges it with its free neighbours, so an allocation followed by its
// release restores the earlier shape of the map. The caller passes the length of the original
// allocation.
void fake_efi::release(u64 start, u64 pages)
{
    for (auto &d : map_)
        if (start >= d.phys_addr && start < d.phys_addr + d.num_pages * EFI_PAGE_SIZE) {
            retype(map_, start, pages, d.type, EFI_CONVENTIONAL_MEMORY);
            // Stop right here: retype() has changed the vector, so the loop's iterators are no
            // longer valid.
            break;
        }
    merge_map();
    map_changed();
}

// Searches from the highest descriptor down and returns the top end of the first fit, limited to
// memory that is really mapped. max is the highest allowed byte; 0 means that nothing fits.
u64 fake_efi::find_free(u64 pages, u64 max)
{
    u64 size = pages * EFI_PAGE_SIZE;
    const std::pair<u64, u64> ranges[] = {{high_base_, high_base_ + high_size_},
                                          {heap_base_, heap_base_ + heap_size_}};
    for (auto it = map_.rbegin(); it != map_.rend(); ++it) {
        if (it->type != EFI_CONVENTIONAL_MEMORY)
            continue;
        for (const auto &r : ranges) {
            u64 lo = std::max<u64>(it->phys_addr, r.first);
            u64 hi = std::min<u64>(it->phys_addr + it->num_pages * EFI_PAGE_SIZE, r.second);
            // The limit is turned into an exclusive end on a page boundary: 0xffffffff gives
            // 0x100000000 and 0x12345678 gives 0x12345000. The largest value is left out because
            // max + 1 would wrap to 0.
            if (max != ~0ull)
                hi = std::min<u64>(hi, (max + 1) & ~(EFI_PAGE_SIZE - 1));
            // The first test has to come first, since hi - lo is unsigned and would wrap for a
            // range that is empty after clipping.
            if (hi <= lo || hi - lo < size)
                continue;
            return hi - size;
        }
    }
    return 0;
}

// --- calls --------------------------------------------------------------

void fake_efi::error(const std::string &what) { errors.push_back(what); }

// Refused calls count too, because begin() logs before it looks at faults.
unsigned fake_efi::count(unsigned service) const
{
    unsigned n = 0;
    for (auto &c : calls)
        n += c.service == service;
    return n;
}

// nth counts from 1. It is lowered only on a matching entry, because && skips its right side
// otherwise. Returns -1 when there are fewer matches.
int fake_efi::index_of(unsigned service, unsigned nth) const
{
    for (size_t i = 0; i < calls.size(); i++)
        if (calls[i].service == service && --nth == 0)
            return (int)i;
    return -1;
}

// The chunks are joined before the conversion, so a surrogate pair split over two OutputString
// calls still becomes one character.
std::string fake_efi::console_text() const
{
    std::vector<u16> all;
    for (auto &c : console_chunks)
        all.insert(all.end(), c.begin(), c.end());
    return fake_efi_utf16_to_utf8(all);
}

// Writes a UINTN in the firmware's width. Eight bytes in 32-bit mode would overwrite whatever
// follows the caller's variable. A null address is ignored, which makes optional outputs simple.
void fake_efi::write_uintn(u64 addr, u64 value)
{
    if (!addr)
        return;
    if (width_ == 64)
        std::memcpy((void *)(uptr)addr, &value, 8);
    else {
        u32 v = (u32)value;
        std::memcpy((void *)(uptr)addr, &v, 4);
    }
}

// There is no null check here, unlike in write_uintn(), so callers test the pointer first.
u64 fake_efi::read_uintn(u64 addr) const
{
    if (width_ == 64) {
        u64 v;
        std::memcpy(&v, (const void *)(uptr)addr, 8);
        return v;
    }
    u32 v;
    std::memcpy(&v, (const void *)(uptr)addr, 4);
    return v;
}

// Runs before the service model: it logs the call, then decides whether the model may run. On
// false, *status holds the answer and the model is skipped, so a refused call changes no firmware
// state. args must hold seven values.
bool fake_efi::begin(unsigned service, const u64 *args, efi_status_t *status)
{
    fake_efi_call c{};
    c.service = service;
    std::memcpy(c.args, args, sizeof c.args);
    calls.push_back(c);
    // Calls are numbered from 1 per service, and the injected faults refer to these numbers.
    unsigned n = ++counts_[service];
    // Checked ahead of the faults, so a late call is reported as misuse even where a fault was
    // planned for it.
    if (boot_services_exited && is_boot_time_service(service)) {
        error(std::string(fake_efi_service_name(service)) + " called after ExitBootServices");
        *status = calls.back().status = EFI_UNSUPPORTED;
        return false;
    }
    auto f = faults_.find(service);
    if (f != faults_.end()) {
        auto g = f->second.find(n);
        if (g != f->second.end()) {
            *status = calls.back().status = g->second;
            return false;
        }
    }
    // A fault for one exact call number has been tried above and wins; this one applies from a
    // given call onwards.
    auto ff = fail_from_.find(service);
    if (ff != fail_from_.end() && n >= ff->second.first) {
        *status = calls.back().status = ff->second.second;
        return false;
    }
    return true;
}

// Completes the last log entry, so no other call may be logged between begin() and end().
efi_status_t fake_efi::end(efi_status_t status)
{
    calls.back().status = status;
    return status;
}

// Path for calls from 32-bit code, whose arguments arrive as 32-bit slots. For "qp" the slots
// 0x00200000, 1, 5 become the address 0x100200000 and the count 5.
efi_status_t fake_efi::dispatch32(unsigned service, const u64 *slots)
{
    const char *kinds = kinds_for(service);
    u64 a[7] = {0, 0, 0, 0, 0, 0, 0};
    unsigned s = 0;
    for (unsigned k = 0; kinds && kinds[k]; k++) {
        if (kinds[k] == 'q') {
            // The low half comes first, and both slots have to hold zero-extended 32-bit values
            // for the halves to combine cleanly.
            a[k] = slots[s] | (slots[s + 1] << 32);
            s += 2;
        } else {
            a[k] = slots[s++];
        }
    }
    return invoke(service, a, slots);
}

// Both widths meet here. Arguments are normalized, the call is logged and possibly refused, the
// model runs, and its status goes into the log.
efi_status_t fake_efi::invoke(unsigned service, u64 *a, const u64 *slots)
{
    const char *kinds = kinds_for(service);
    // A 64-bit caller may leave anything in the upper half of a register that carries a 32-bit
    // argument. Cutting it before begin() keeps the log comparable between the widths.
    for (unsigned k = 0; kinds && kinds[k]; k++)
        if (kinds[k] == 'i')
            a[k] = (u32)a[k];
    // Such a call is logged under FAKE_UNIMPLEMENTED and not under its own id.
    if (!kinds)
        return unimplemented(service);
    efi_status_t st;
    if (!begin(service, a, &st))
        return st;
    // Keep the raw 32-bit slots as well, so a test can check how 64-bit values were split. Eight
    // slots are read, whatever the service takes.
    if (slots)
        for (int i = 0; i < 8; i++)
            calls.back().slots[i] = (u32)slots[i];
    switch (service) {
    case FAKE_BS_ALLOCATE_PAGES: st = allocate_pages(a[0], a[1], a[2], a[3]); break;
    case FAKE_BS_FREE_PAGES: st = free_pages(a[0], a[1]); break;
    case FAKE_BS_GET_MEMORY_MAP: st = get_memory_map(a[0], a[1], a[2], a[3], a[4]); break;
    case FAKE_BS_ALLOCATE_POOL: st = allocate_pool(a[0], a[1], a[2]); break;
    case FAKE_BS_FREE_POOL: st = free_pool(a[0]); break;
    case FAKE_BS_HANDLE_PROTOCOL: st = handle_protocol(a[0], a[1], a[2]); break;
    case FAKE_BS_INSTALL_CONFIGURATION_TABLE: st = install_configuration_table(a[0], a[1]); break;
    // Inside run() this does not come back: exit() completes its own log entry and jumps out.
    case FAKE_BS_EXIT: st = exit(a[0], a[1], a[2], a[3]); break;
    case FAKE_BS_EXIT_BOOT_SERVICES: st = exit_boot_services(a[0], a[1]); break;
    case FAKE_BS_STALL: st = stall(a[0]); break;
    case FAKE_BS_SET_WATCHDOG_TIMER: st = set_watchdog_timer(a[0], a[1], a[2], a[3]); break;
    case FAKE_BS_OPEN_PROTOCOL: st = open_protocol(a[0], a[1], a[2], a[3], a[4], a[5]); break;
    case FAKE_BS_CLOSE_PROTOCOL: st = close_protocol(a[0], a[1], a[2], a[3]); break;
    case FAKE_BS_LOCATE_HANDLE_BUFFER: st = locate_handle_buffer(a[0], a[1], a[2], a[3], a[4]); break;
    case FAKE_BS_LOCATE_PROTOCOL: st = locate_protocol(a[0], a[1], a[2]); break;
    case FAKE_BS_CALCULATE_CRC32: st = calculate_crc32(a[0], a[1], a[2]); break;
    case FAKE_RT_GET_VARIABLE: st = get_variable(a[0], a[1], a[2], a[3], a[4]); break;
    case FAKE_RT_SET_VARIABLE: st = set_variable(a[0], a[1], a[2], a[3], a[4]); break;
    case FAKE_CON_OUTPUT_STRING: st = output_string(a[0], a[1]); break;
    case FAKE_RNG_GET_INFO: st = rng_get_info(a[0], a[1], a[2]); break;
    case FAKE_RNG_GET_RNG: st = rng_get_rng(a[0], a[1], a[2], a[3]); break;
    case FAKE_MEMATTR_GET:
    case FAKE_MEMATTR_SET:
    case FAKE_MEMATTR_CLEAR: st = memattr(service, a[0], a[1], a[2], a[3]); break;
    case FAKE_DXE_GET_MEMORY_SPACE_DESCRIPTOR: st = dxe_get_descriptor(a[0], a[1]); break;
    case FAKE_DXE_SET_MEMORY_SPACE_ATTRIBUTES: st = dxe_set_attributes(a[0], a[1], a[2]); break;
    case FAKE_ACCEPTANCE_CALL: st = acceptance_call(a[0]); break;
    default:
        // An added function gets the decoded argument array and supplies the status itself.
        st = service >= FAKE_ADDED_BASE && service - FAKE_ADDED_BASE < added_.size()
                 ? added_[service - FAKE_ADDED_BASE].fn(a)
                 : EFI_UNSUPPORTED;
        break;
    }
    return end(st);
}

// Logged through begin() like any other call, so faults and the check for late calls apply here
// too. The error makes the test fail at destruction unless expect_clean is off.
efi_status_t fake_efi::unimplemented(unsigned index)
{
    u64 a[7] = {index, 0, 0, 0, 0, 0, 0};
    efi_status_t st;
    if (!begin(FAKE_UNIMPLEMENTED, a, &st))
        return st;
    error("unmodelled firmware function " + std::to_string(index) + " called");
    return end(EFI_UNSUPPORTED);
}

// --- added functions ----------------------------------------------------

const char *fake_efi::kinds_for(unsigned service) const
{
    if (service >= FAKE_ADDED_BASE && service - FAKE_ADDED_BASE < added_.size())
        return added_[service - FAKE_ADDED_BASE].kinds.c_str();
    return kinds_of(service);
}

const char *fake_efi::added_name(unsigned service) const
{
    if (service >= FAKE_ADDED_BASE && service - FAKE_ADDED_BASE < added_.size())
        return added_[service - FAKE_ADDED_BASE].name.c_str();
    return nullptr;
}

// Registers a test's own firmware function and returns its id, to be used with fn_entry() or
// set_boot_service(). The kinds string uses the same letters as kinds_of() and may describe at
// most seven arguments.
unsigned fake_efi::add_function(const std::string &name, const std::string &kinds, added_function fn)
{
    if (FAKE_ADDED_BASE + added_.size() >= FAKE_ADDED_LIMIT) {
        ADD_FAILURE() << "too many added firmware functions";
        return FAKE_UNIMPLEMENTED;
    }
    // The first call reserves tokens for all possible added functions, so the tokens already
    // handed out keep their addresses when more are added.
    if (!added_token_base_) {
        added_token_base_ = firmware_alloc(kTokenStride * (FAKE_ADDED_LIMIT - FAKE_ADDED_BASE), 4096);
        std::memset((void *)(uptr)added_token_base_, 0xcc, kTokenStride * (FAKE_ADDED_LIMIT - FAKE_ADDED_BASE));
    }
    added_.push_back({name, kinds, std::move(fn)});
    return FAKE_ADDED_BASE + (unsigned)added_.size() - 1;
}

// Redirects one slot of the boot services table, for instance to an added function. k is used as
// an index without a check.
void fake_efi::set_boot_service(unsigned k, unsigned service)
{
    if (width_ == 64)
        ((efi_boot_services_64_t *)(uptr)boot_services_)->fn[k] = fn_entry(service);
    else
        ((efi_boot_services_32_t *)(uptr)boot_services_)->fn[k] = (u32)fn_entry(service);
}

void fake_efi::set_con_in(u64 handle, u64 interface)
{
    if (width_ == 64) {
        auto *st = (efi_system_table_64_t *)(uptr)system_table_;
        st->con_in_handle = handle;
        st->con_in = interface;
    } else {
        auto *st = (efi_system_table_32_t *)(uptr)system_table_;
        st->con_in_handle = (u32)handle;
        st->con_in = (u32)interface;
    }
}

// Pairs of handle and interface in the order of installation.
std::vector<std::pair<u64, u64>> fake_efi::handles_of(const efi_guid_t &guid) const
{
    std::vector<std::pair<u64, u64>> out;
    for (auto &p : protocols_)
        if (fake_efi_guid_equal(p.guid, guid))
            out.push_back({p.handle, p.interface});
    return out;
}

// --- service models -----------------------------------------------------

static bool valid_memory_type(u64 t)
{
    // Types below 16 and those from 0x70000000 up are accepted; the gap between them is reserved
    // in UEFI.
    return t < 16 || (t >= 0x70000000 && t <= 0xffffffff);
}

// All three allocation types end in carve(), which updates the map, and in live_pages, which
// free_pages() checks against. *ap is written only on success.
efi_status_t fake_efi::allocate_pages(u64 type, u64 memory_type, u64 pages, u64 address_ptr)
{
    if (!address_ptr || !valid_memory_type(memory_type) || memory_type == EFI_CONVENTIONAL_MEMORY ||
        type > EFI_ALLOCATE_ADDRESS)
        return EFI_INVALID_PARAMETER;
    if (pages == 0)
        return EFI_INVALID_PARAMETER;
    u64 *ap = (u64 *)(uptr)address_ptr; // EFI_PHYSICAL_ADDRESS: 8 bytes in both widths
    u64 address;
    if (type == EFI_ALLOCATE_ADDRESS) {
        address = *ap;
        if (address & (EFI_PAGE_SIZE - 1))
            return EFI_INVALID_PARAMETER;
        // A fixed address is granted wherever the map shows it as free, even without real memory
        // behind it. Failure is EFI_NOT_FOUND here, against EFI_OUT_OF_RESOURCES for the searching
        // types.
        if (!carve(address, pages, (u32)memory_type))
            return EFI_NOT_FOUND;
    } else {
        // For this type *ap is an input, the highest allowed address; it is recorded so a test can
        // check the limit that was asked for.
        u64 max = type == EFI_ALLOCATE_MAX_ADDRESS ? *ap : ~0ull;
        if (type == EFI_ALLOCATE_MAX_ADDRESS)
            page_limits.push_back(max);
        address = find_free(pages, max);
        if (!address || !carve(address, pages, (u32)memory_type))
            return EFI_OUT_OF_RESOURCES;
    }
    *ap = address;
    live_pages[address] = {address, pages, (u32)memory_type, pages * EFI_PAGE_SIZE};
    return EFI_SUCCESS;
}

efi_status_t fake_efi::free_pages(u64 address, u64 pages)
{
    auto it = live_pages.find(address);
    // Only a whole allocation can be freed. A wrong address or page count is recorded as misuse,
    // and the memory stays allocated.
    if (it == live_pages.end() || it->second.pages != pages) {
        error("FreePages of pages not allocated: " + std::to_string(address) + " x " + std::to_string(pages));
        return EFI_NOT_FOUND;
    }
    live_pages.erase(it);
    release(address, pages);
    return EFI_SUCCESS;
}

efi_status_t fake_efi::get_memory_map(u64 size_ptr, u64 buffer, u64 key_ptr, u64 dsize_ptr, u64 ver_ptr)
{
    if (!size_ptr)
        return EFI_INVALID_PARAMETER;
    // desc_size may be set below the record's size to model a broken
    // firmware: the descriptors are then cut to that stride.
    u64 need = map_.size() * (u64)desc_size;
    // Read the caller's room before the next line replaces it with the needed size.
    u64 room = read_uintn(size_ptr);
    write_uintn(size_ptr, need);
    if (dsize_ptr)
        write_uintn(dsize_ptr, desc_size);
    // The caller now knows the size and can retry. Allocating the buffer may split a descriptor,
    // so the second call can need more than the first one reported.
    if (room < need)
        return EFI_BUFFER_TOO_SMALL;
    if (!buffer)
        return EFI_INVALID_PARAMETER;
    u8 *out = (u8 *)(uptr)buffer;
    for (auto &d : map_) {
        std::memset(out, 0, desc_size);
        // A stride larger than the record leaves zeroed padding, a smaller one cuts the record.
        std::memcpy(out, &d, std::min<size_t>(desc_size, sizeof d));
        out += desc_size;
    }
    // exit_boot_services() accepts only the current key, so the caller has to leave with the key
    // of its latest map.
    write_uintn(key_ptr, map_key_);
    if (ver_ptr)
        *(u32 *)(uptr)ver_ptr = desc_version;
    return EFI_SUCCESS;
}

// Pool memory is handed out in whole pages, at least one even for size 0, and below 4 GiB so that
// its address fits a 32-bit pointer. Tests look at live_pool to find buffers that were not freed.
efi_status_t fake_efi::allocate_pool(u64 type, u64 size, u64 buffer_ptr)
{
    if (!buffer_ptr || !valid_memory_type(type) || type == EFI_CONVENTIONAL_MEMORY)
        return EFI_INVALID_PARAMETER;
    u64 pages = (size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
    if (!pages)
        pages = 1;
    u64 address = find_free(pages, 0xffffffffull);
    if (!address || !carve(address, pages, (u32)type))
        return EFI_OUT_OF_RESOURCES;
    live_pool[address] = {address, pages, (u32)type, size};
    write_ptr(buffer_ptr, address);
    return EFI_SUCCESS;
}

// Takes the exact address that was handed out; anything else, a second free included, is recorded
// as misuse.
efi_status_t fake_efi::free_pool(u64 buffer)
{
    auto it = live_pool.find(buffer);
    if (it == live_pool.end()) {
        error("FreePool of a buffer not allocated: " + std::to_string(buffer));
        return EFI_INVALID_PARAMETER;
    }
    // Fetch the page count first, as the erase ends the entry's life.
    u64 pages = it->second.pages;
    live_pool.erase(it);
    release(buffer, pages);
    return EFI_SUCCESS;
}

efi_status_t fake_efi::handle_protocol(u64 handle, u64 guid, u64 iface_ptr)
{
    if (!handle || !guid || !iface_ptr)
        return EFI_INVALID_PARAMETER;
    for (auto &p : protocols_)
        if (p.handle == handle && fake_efi_guid_equal(p.guid, *(const efi_guid_t *)(uptr)guid)) {
            write_ptr(iface_ptr, p.interface);
            return EFI_SUCCESS;
        }
    return EFI_UNSUPPORTED;
}

// Behaves as HandleProtocol; agent, controller and attributes are ignored, and no open count is
// kept.
efi_status_t fake_efi::open_protocol(u64 handle, u64 guid, u64 iface_ptr, u64, u64, u64)
{
    return handle_protocol(handle, guid, iface_ptr);
}

// Only checks that the handle carries the protocol. It does not matter whether it was opened
// before.
efi_status_t fake_efi::close_protocol(u64 handle, u64 guid, u64, u64)
{
    for (auto &p : protocols_)
        if (p.handle == handle && fake_efi_guid_equal(p.guid, *(const efi_guid_t *)(uptr)guid))
            return EFI_SUCCESS;
    return EFI_NOT_FOUND;
}

efi_status_t fake_efi::locate_protocol(u64 guid, u64, u64 iface_ptr)
{
    if (!guid || !iface_ptr)
        return EFI_INVALID_PARAMETER;
    // Cleared first, so a failed lookup leaves a null interface behind and not the old value.
    write_ptr(iface_ptr, 0);
    for (auto &p : protocols_)
        if (fake_efi_guid_equal(p.guid, *(const efi_guid_t *)(uptr)guid)) {
            write_ptr(iface_ptr, p.interface);
            return EFI_SUCCESS;
        }
    return EFI_NOT_FOUND;
}

efi_status_t fake_efi::locate_handle_buffer(u64 type, u64 guid, u64, u64 count_ptr, u64 buffer_ptr)
{
    if (!count_ptr || !buffer_ptr)
        return EFI_INVALID_PARAMETER;
    std::vector<u64> handles;
    for (auto &p : protocols_) {
        bool match = type == EFI_LOCATE_ALL_HANDLES ||
                     (type == EFI_LOCATE_BY_PROTOCOL && guid &&
                      fake_efi_guid_equal(p.guid, *(const efi_guid_t *)(uptr)guid));
        // protocols_ has one entry per interface, so a handle with several protocols would
        // otherwise be listed more than once.
        if (match && std::find(handles.begin(), handles.end(), p.handle) == handles.end())
            handles.push_back(p.handle);
    }
    if (handles.empty())
        return EFI_NOT_FOUND;
    // The buffer holds handles in the firmware's pointer width. Three handles take 24 or 12 bytes,
    // and the page count below comes to 1.
    unsigned w = width_ / 8;
    u64 pages = 1 + handles.size() * w / EFI_PAGE_SIZE;
    u64 address = find_free(pages, 0xffffffffull);
    if (!address || !carve(address, pages, EFI_BOOT_SERVICES_DATA))
        return EFI_OUT_OF_RESOURCES;
    // Recorded as pool memory, because the caller is expected to release the buffer with FreePool.
    live_pool[address] = {address, pages, EFI_BOOT_SERVICES_DATA, handles.size() * w};
    for (size_t i = 0; i < handles.size(); i++)
        write_uintn(address + i * w, handles[i]);
    write_uintn(count_ptr, handles.size());
    write_ptr(buffer_ptr, address);
    return EFI_SUCCESS;
}

// One call adds, replaces or removes, as in UEFI: a null table removes the entry, and removing an
// unknown GUID is EFI_NOT_FOUND. Each change is written through to the table the stub reads.
efi_status_t fake_efi::install_configuration_table(u64 guid, u64 table)
{
    if (!guid)
        return EFI_INVALID_PARAMETER;
    efi_guid_t g;
    std::memcpy(&g, (const void *)(uptr)guid, 16);
    for (size_t i = 0; i < config_.size(); i++)
        if (fake_efi_guid_equal(config_[i].first, g)) {
            if (table)
                config_[i].second = table;
            else
                config_.erase(config_.begin() + (long)i);
            sync_config_tables();
            return EFI_SUCCESS;
        }
    if (!table)
        return EFI_NOT_FOUND;
    if (config_.size() >= config_capacity_)
        return EFI_OUT_OF_RESOURCES;
    config_.push_back({g, table});
    sync_config_tables();
    return EFI_SUCCESS;
}

efi_status_t fake_efi::exit(u64 handle, u64 status, u64 size, u64)
{
    if (handle != image_handle_)
        error("Exit with a handle that is not the image's");
    // Without an active run() there is no jump target, so the call is recorded as misuse and
    // returns.
    if (!run_env_) {
        error("Exit called outside run()");
        return EFI_INVALID_PARAMETER;
    }
    run_outcome_->exited = true;
    run_outcome_->exit_status = status;
    run_outcome_->exit_data_size = size;
    // The jump skips the end() in invoke(), so the log entry is completed here.
    end(EFI_SUCCESS);
    // Control continues in starter::go() on the same thread. The frames in between are dropped
    // without running destructors.
    std::longjmp(*run_env_, 1);
}

efi_status_t fake_efi::exit_boot_services(u64 handle, u64 key)
{
    if (handle != image_handle_)
        return EFI_INVALID_PARAMETER;
    // A stale key is refused, as on real firmware, so the caller must fetch the map again and
    // retry.
    if (key != map_key_)
        return EFI_INVALID_PARAMETER;
    // From here on begin() refuses every service outside the runtime range.
    boot_services_exited = true;
    return EFI_SUCCESS;
}

// Returns at once, so tests do not wait; the requested time can still be read from the call log.
efi_status_t fake_efi::stall(u64) { return EFI_SUCCESS; }

efi_status_t fake_efi::set_watchdog_timer(u64, u64, u64, u64) { return EFI_SUCCESS; }

// The usual reflected CRC-32, one bit at a time. The nine bytes "123456789" give 0xcbf43926.
efi_status_t fake_efi::calculate_crc32(u64 data, u64 size, u64 crc_ptr)
{
    if (!data || !crc_ptr || !size)
        return EFI_INVALID_PARAMETER;
    u32 crc = 0xffffffffu;
    const u8 *p = (const u8 *)(uptr)data;
    for (u64 i = 0; i < size; i++) {
        crc ^= p[i];
        // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied without a branch.
        for (int b = 0; b < 8; b++)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    *(u32 *)(uptr)crc_ptr = ~crc;
    return EFI_SUCCESS;
}

efi_status_t fake_efi::get_variable(u64 name, u64 guid, u64 attr_ptr, u64 size_ptr, u64 data)
{
    if (!name || !guid || !size_ptr)
        return EFI_INVALID_PARAMETER;
    auto it = variables_.find({read_u16(name), guid_key(guid)});
    if (it == variables_.end())
        return EFI_NOT_FOUND;
    u64 room = read_uintn(size_ptr);
    const std::vector<u8> &v = it->second.second;
    // The needed size is stored on success and on EFI_BUFFER_TOO_SMALL alike, which lets a caller
    // ask first with size 0. Attributes are written only on success.
    write_uintn(size_ptr, v.size());
    if (room < v.size())
        return EFI_BUFFER_TOO_SMALL;
    if (!data)
        return EFI_INVALID_PARAMETER;
    std::memcpy((void *)(uptr)data, v.data(), v.size());
    if (attr_ptr)
        *(u32 *)(uptr)attr_ptr = it->second.first;
    return EFI_SUCCESS;
}

efi_status_t fake_efi::set_variable(u64 name, u64 guid, u64 attributes, u64 size, u64 data)
{
    if (!name || !guid)
        return EFI_INVALID_PARAMETER;
    auto key = std::make_pair(read_u16(name), guid_key(guid));
    // Size 0 deletes the variable. Any other size replaces both data and attributes; the
    // attributes are stored and not acted on.
    if (size == 0) {
        if (!variables_.erase(key))
            return EFI_NOT_FOUND;
        return EFI_SUCCESS;
    }
    const u8 *p = (const u8 *)(uptr)data;
    variables_[key] = {(u32)attributes, std::vector<u8>(p, p + size)};
    return EFI_SUCCESS;
}

efi_status_t fake_efi::output_string(u64 self, u64 text)
{
    // A wrong protocol pointer is recorded as misuse, but the text is still kept, so the console
    // output stays complete.
    if (self != con_out_)
        error("OutputString with a protocol that is not ConOut");
    std::vector<u16> chunk;
    for (const u16 *p = (const u16 *)(uptr)text; *p; p++)
        chunk.push_back(*p);
    console_chunks.push_back(std::move(chunk));
    return EFI_SUCCESS;
}

// Reports a single algorithm, so the list is one 16-byte GUID. The size is written before the room
// is judged, as with the other sized queries.
efi_status_t fake_efi::rng_get_info(u64, u64 size_ptr, u64 list)
{
    if (!size_ptr)
        return EFI_INVALID_PARAMETER;
    u64 room = read_uintn(size_ptr);
    write_uintn(size_ptr, 16);
    if (room < 16)
        return EFI_BUFFER_TOO_SMALL;
    efi_guid_t raw = EFI_RNG_ALGORITHM_RAW;
    std::memcpy((void *)(uptr)list, &raw, 16);
    return EFI_SUCCESS;
}

efi_status_t fake_efi::rng_get_rng(u64, u64 algorithm, u64 length, u64 buffer)
{
    if (!buffer || !length)
        return EFI_INVALID_PARAMETER;
    // Null selects the default algorithm; an explicit one has to be the raw algorithm.
    if (algorithm) {
        if (!fake_efi_guid_equal(*(const efi_guid_t *)(uptr)algorithm, EFI_RNG_ALGORITHM_RAW))
            return EFI_UNSUPPORTED;
    }
    u8 *out = (u8 *)(uptr)buffer;
    // The scripted bytes come first, then a fixed sequence, so a run is repeatable. After eight
    // scripted bytes the next value is 8 * 37 + 11 = 307, stored as 0x33. The position carries
    // over between calls.
    for (u64 i = 0; i < length; i++)
        out[i] = rng_next < rng_bytes.size() ? rng_bytes[rng_next++] : (u8)(rng_next++ * 37 + 11);
    return EFI_SUCCESS;
}

efi_status_t fake_efi::memattr(unsigned service, u64, u64 base, u64 length, u64 attributes)
{
    // For this service the last argument is a pointer to the result and not an attribute mask.
    if (service == FAKE_MEMATTR_GET) {
        if (!attributes)
            return EFI_INVALID_PARAMETER;
        *(u64 *)(uptr)attributes = memattr_attributes;
        attribute_calls.push_back({service, base, length, memattr_attributes});
        return EFI_SUCCESS;
    }
    // Recorded before the range is judged, so a test also sees requests that are then rejected.
    attribute_calls.push_back({service, base, length, attributes});
    // The OR lets one mask test catch a misaligned base or a misaligned length.
    if (!length || (base | length) & (EFI_PAGE_SIZE - 1))
        return EFI_INVALID_PARAMETER;
    return EFI_SUCCESS;
}

efi_status_t fake_efi::dxe_get_descriptor(u64 base, u64 desc_ptr)
{
    if (!desc_ptr)
        return EFI_INVALID_PARAMETER;
    // The first region that contains base answers. Comparing base - g.base with the length avoids
    // an overflow at the top of the address space. A region of length 0 matches any address from
    // its base up, which models a descriptor that gives a walk no progress.
    for (auto &g : gcd)
        if (base >= g.base && (base - g.base < g.length || g.length == 0)) {
            // The descriptor's layout differs between the widths, so it is filled field by field
            // in each branch.
            if (width_ == 64) {
                auto *d = (efi_gcd_memory_space_desc_64_t *)(uptr)desc_ptr;
                *d = {};
                d->base_address = g.base;
                d->length = g.length;
                d->capabilities = g.capabilities;
                d->attributes = g.attributes;
                d->gcd_memory_type = g.type;
            } else {
                auto *d = (efi_gcd_memory_space_desc_32_t *)(uptr)desc_ptr;
                *d = {};
                d->base_address = g.base;
                d->length = g.length;
                d->capabilities = g.capabilities;
                d->attributes = g.attributes;
                d->gcd_memory_type = g.type;
            }
            return EFI_SUCCESS;
        }
    return EFI_NOT_FOUND;
}

// Only records the request. The regions in gcd keep their attributes, so a later query still
// reports the old ones.
efi_status_t fake_efi::dxe_set_attributes(u64 base, u64 length, u64 attributes)
{
    attribute_calls.push_back({FAKE_DXE_SET_MEMORY_SPACE_ATTRIBUTES, base, length, attributes});
    return EFI_SUCCESS;
}

// The protocol's one function takes the interface itself.
efi_status_t fake_efi::acceptance_call(u64 self)
{
    // The interface is the argument to check, because a caller that passes some other pointer
    // would otherwise go unnoticed.
    if (self != acceptance_interface_) {
        error("MemoryAcceptance called with " + std::to_string(self) + " instead of its interface " +
              std::to_string(acceptance_interface_));
        return EFI_INVALID_PARAMETER;
    }
    return acceptance_result_;
}

// --- running --------------------------------------------------------------

namespace {
// Hands the arguments of run() to the new thread. The pointers refer to its locals, which outlive
// the thread because run() joins it before returning.
struct run_context {
    fake_efi *fw;
    const std::function<void()> *fn;
    fake_efi_outcome *out;
};
} // namespace

// Runs fn on a thread of its own and reports how it ended: returned, left through Exit, or halted
// the processor. It may be called again on the same firmware; logs and memory state carry over.
fake_efi_outcome fake_efi::run(const std::function<void()> &fn)
{
    fake_efi_outcome out;
    run_context c{this, &fn, &out};
    // The jump buffer lives on the run thread's stack; Exit reaches it
    // through run_env_, which the thread sets before fn runs.
    struct starter {
        static void *go(void *arg)
        {
            auto *c = (run_context *)arg;
            std::jmp_buf env;
            c->fw->run_env_ = &env;
            c->fw->run_outcome_ = c->out;
            fake_cpu &cpu = the_fake_cpu();
            // The halt hook belongs to the shared fake processor, so the earlier one is kept and
            // put back afterwards.
            std::function<void()> saved = cpu.on_hlt;
            fake_efi_outcome *out = c->out;
            // A halt would not return on real hardware; here it ends the run. The hook refers to
            // env on this stack frame, so it must be replaced before go() returns.
            cpu.on_hlt = [out, &env] {
                out->halted = true;
                std::longjmp(env, 1);
            };
            // setjmp() returns 0 on the direct path and non-zero after a jump from Exit or the
            // halt hook. In the second case fn is skipped, and returned keeps its initial value.
            if (setjmp(env) == 0) {
                (*c->fn)();
                out->returned = true;
            }
            // Reached on all three paths, so neither the hook nor run_env_ is left pointing into a
            // finished stack.
            cpu.on_hlt = saved;
            c->fw->run_env_ = nullptr;
            c->fw->run_outcome_ = nullptr;
            return nullptr;
        }
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The stack comes from the low mapping, so addresses of locals that the code under test passes
    // to 32-bit firmware fit into 32 bits.
    pthread_attr_setstack(&attr, (void *)(uptr)stack_, stack_size_);
    pthread_t t;
    if (pthread_create(&t, &attr, &starter::go, &c) != 0) {
        ADD_FAILURE() << "cannot start the firmware thread";
        return out;
    }
    // Wait for the thread before reading out; it also frees the single stack for the next run.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    return out;
}
