// Simulated UEFI firmware for host tests of the EFI stub.
//
// Usage:
//   fake_efi fw;                          // 64-bit firmware; fake_efi fw(32) for 32-bit
//   fw.set_load_options(u"quiet nokaslr"); // loaded image of fw.image_handle()
//   fw.enable_rng(); fw.enable_memory_attribute(); fw.enable_dxe_services();
//   fw.fail(FAKE_BS_ALLOCATE_PAGES, 2, EFI_OUT_OF_RESOURCES);  // 2nd call fails
//   fake_efi_outcome r = fw.run([&] { efi_image_entry(fw.image_handle(), fw.system_table()); });
//   EXPECT_TRUE(r.exited); EXPECT_EQ(r.exit_status, EFI_LOAD_ERROR);
//   EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: ...\r\n");
//   fw.calls (call log, in order), fw.live_pages / fw.live_pool (tracking
//   allocator), fw.errors (misuse the firmware noticed: bad frees, boot
//   services after ExitBootServices, slots above 4 GiB on 32-bit firmware).
//
// One fake at a time: the constructor makes it current, sets
// efi_is_native_64bit for its width and points efi_system_table at its
// system table. All firmware memory (tables, protocols, the memory the
// allocator hands out, the stack run() uses) comes from mmap(MAP_32BIT), so
// 32-bit addresses are real pointers. 64-bit services are ms_abi host
// functions in the 64-bit tables; 32-bit services are reached through the
// host stand-in of efi32_firmware_call (fake_efi_gate.cpp), which looks the
// 32-bit address up, checks every slot fits in 32 bits and writes only four
// bytes through UINTN and pointer outputs. Link a test that drives 32-bit
// firmware with -no-pie (fake_efi_low_image(target)) so that the stub's
// globals lie below 4 GiB too.
//
// run(fn) runs fn on a thread whose stack lies below 4 GiB; Exit and HLT end
// it through longjmp. Adding a service: give it an id below, a 64-bit shim
// and a case in dispatch32 (fake_efi.cpp), and install it in build_tables().
#pragma once

#include <csetjmp>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "efi/efi_records.h"

// Service ids: boot services are their table index, runtime services 0x100 +
// index, protocol functions from 0x200.
enum fake_efi_service : unsigned {
    FAKE_BS_ALLOCATE_PAGES = EFI_BS_ALLOCATE_PAGES,
    FAKE_BS_FREE_PAGES = EFI_BS_FREE_PAGES,
    FAKE_BS_GET_MEMORY_MAP = EFI_BS_GET_MEMORY_MAP,
    FAKE_BS_ALLOCATE_POOL = EFI_BS_ALLOCATE_POOL,
    FAKE_BS_FREE_POOL = EFI_BS_FREE_POOL,
    FAKE_BS_HANDLE_PROTOCOL = EFI_BS_HANDLE_PROTOCOL,
    FAKE_BS_INSTALL_CONFIGURATION_TABLE = EFI_BS_INSTALL_CONFIGURATION_TABLE,
    FAKE_BS_EXIT = EFI_BS_EXIT,
    FAKE_BS_EXIT_BOOT_SERVICES = EFI_BS_EXIT_BOOT_SERVICES,
    FAKE_BS_STALL = EFI_BS_STALL,
    FAKE_BS_SET_WATCHDOG_TIMER = EFI_BS_SET_WATCHDOG_TIMER,
    FAKE_BS_OPEN_PROTOCOL = EFI_BS_OPEN_PROTOCOL,
    FAKE_BS_CLOSE_PROTOCOL = EFI_BS_CLOSE_PROTOCOL,
    FAKE_BS_LOCATE_HANDLE_BUFFER = EFI_BS_LOCATE_HANDLE_BUFFER,
    FAKE_BS_LOCATE_PROTOCOL = EFI_BS_LOCATE_PROTOCOL,
    FAKE_BS_CALCULATE_CRC32 = EFI_BS_CALCULATE_CRC32,
    FAKE_RT_GET_VARIABLE = 0x100 + EFI_RT_GET_VARIABLE,
    FAKE_RT_SET_VARIABLE = 0x100 + EFI_RT_SET_VARIABLE,
    FAKE_CON_OUTPUT_STRING = 0x200,
    FAKE_RNG_GET_INFO,
    FAKE_RNG_GET_RNG,
    FAKE_MEMATTR_GET,
    FAKE_MEMATTR_SET,
    FAKE_MEMATTR_CLEAR,
    FAKE_DXE_GET_MEMORY_SPACE_DESCRIPTOR,
    FAKE_DXE_SET_MEMORY_SPACE_ATTRIBUTES,
    FAKE_ACCEPTANCE_CALL,
    FAKE_UNIMPLEMENTED, // any table entry without a model: logged, EFI_UNSUPPORTED
    FAKE_SERVICE_END,
    // Functions that a test or a device model adds with add_function.
    FAKE_ADDED_BASE = 0x300,
    FAKE_ADDED_LIMIT = 0x300 + 128,
};

const char *fake_efi_service_name(unsigned id);

// One firmware call as the firmware saw it: arguments widened to 64 bits
// (a 64-bit value passed in two 32-bit slots is joined again).
struct fake_efi_call {
    unsigned service;
    u64 args[7];
    efi_status_t status; // 64-bit form
    u32 slots[8];        // 32-bit firmware: the raw slots as the gate passed them
};

struct fake_efi_outcome {
    bool returned = false; // fn came back by itself
    bool exited = false;   // the firmware's Exit was called
    bool halted = false;   // HLT
    u64 exit_status = 0;   // as passed: 64-bit, or the 32-bit value on 32-bit firmware
    u64 exit_data_size = 0;
};

struct fake_efi_allocation {
    u64 address;
    u64 pages;
    u32 memory_type;
    u64 size; // pool: bytes asked for
};

struct fake_efi_gcd_region {
    u64 base, length, capabilities, attributes;
    u32 type;
};

class fake_efi {
public:
    explicit fake_efi(int width = 64, u64 memory_bytes = 64ull << 20);
    ~fake_efi();
    fake_efi(const fake_efi &) = delete;
    fake_efi &operator=(const fake_efi &) = delete;

    static fake_efi *current();

    int width() const { return width_; }
    void *system_table() const { return (void *)(uptr)system_table_; }
    void *image_handle() const { return (void *)(uptr)image_handle_; }

    // --- set-up -------------------------------------------------------
    void set_load_options(const std::u16string &text); // UTF-16 with terminator
    void set_load_options_bytes(const std::vector<u8> &raw);
    void set_image(u64 base, u64 size);
    void set_firmware_vendor(const std::u16string &vendor);
    void corrupt_signature() { *(u64 *)(uptr)system_table_ ^= 1; }
    // Memory-map description: a region the stub sees in GetMemoryMap. Regions
    // outside the fake's memory are only ever allocated at a fixed address.
    void add_region(u32 type, u64 phys, u64 pages, u64 attribute = 0);
    void clear_regions(); // forget the default map (the backed memory stays)
    u64 memory_base() const { return heap_base_; }
    u64 memory_size() const { return heap_size_; }
    // Backed conventional memory above 4 GiB, allocatable like the rest (the
    // allocator hands out the highest free pages below the caller's limit
    // first); returns its base. Once per firmware.
    u64 add_high_memory(u64 bytes);
    unsigned desc_size = 48;
    u32 desc_version = 1;
    // Protocols and tables.
    void enable_rng(std::vector<u8> bytes = {}); // bytes handed out in order, then a counter
    void enable_memory_attribute();
    void enable_dxe_services(std::vector<fake_efi_gcd_region> gcd = {});
    void set_dxe_signature(u64 sig);
    void enable_memory_acceptance(efi_status_t result);
    // Installs interface at a handle (new handle when handle == 0); returns the handle.
    u64 install_protocol(const efi_guid_t &guid, u64 interface, u64 handle = 0);
    void add_config_table(const efi_guid_t &guid, u64 table);
    u64 find_config_table(const efi_guid_t &guid) const; // 0 when absent
    void set_variable(const std::u16string &name, const efi_guid_t &guid, u32 attributes,
                      const std::vector<u8> &data);
    bool get_variable(const std::u16string &name, const efi_guid_t &guid, std::vector<u8> *data) const;
    // Memory below 4 GiB owned by the firmware (tables, strings, records).
    u64 firmware_alloc(u64 size, u64 align = 16);

    // Firmware functions defined outside the fake (device models, test
    // scripts): kinds has one letter per argument as the 32-bit gate passes
    // it ('p' pointer or UINTN, 'i' 32-bit value, 'q' 64-bit value in two
    // slots). Returns the service id (logged in calls, open to fail()); the
    // function's address for a record of either width is entry_of(id).
    using added_function = std::function<efi_status_t(const u64 *args)>;
    unsigned add_function(const std::string &name, const std::string &kinds, added_function fn);
    u64 entry_of(unsigned service) { return fn_entry(service); }
    // Boot service k now reaches service (an added function, say).
    void set_boot_service(unsigned k, unsigned service);
    // The system table's console input (ConsoleInHandle and ConIn).
    void set_con_in(u64 handle, u64 interface);
    // Every installed (handle, interface) pair of a protocol, in order.
    std::vector<std::pair<u64, u64>> handles_of(const efi_guid_t &guid) const;

    // --- fault injection ----------------------------------------------
    // The nth call (1-based) of the service returns status without effect.
    void fail(unsigned service, unsigned nth, efi_status_t status) { faults_[service][nth] = status; }
    // Every call from the nth on fails.
    void fail_from(unsigned service, unsigned nth, efi_status_t status)
    {
        fail_from_[service] = {nth, status};
    }

    // --- running --------------------------------------------------------
    fake_efi_outcome run(const std::function<void()> &fn);

    // --- what happened ----------------------------------------------------
    std::vector<fake_efi_call> calls;
    std::vector<std::string> errors;
    std::vector<std::vector<u16>> console_chunks; // every OutputString, without its 0 unit
    std::string console_text() const;              // all chunks, as UTF-8
    std::map<u64, fake_efi_allocation> live_pages; // by address
    std::vector<u64> page_limits;                  // the limit of every AllocateMaxAddress, in order
    std::map<u64, fake_efi_allocation> live_pool;
    bool boot_services_exited = false;
    unsigned count(unsigned service) const;
    // Index into calls of the nth call (1-based) of service, or -1.
    int index_of(unsigned service, unsigned nth = 1) const;
    std::vector<efi_memory_desc_t> memory_map() const { return map_; }
    u64 map_key() const { return map_key_; }
    std::vector<u8> rng_bytes;
    size_t rng_next = 0;
    struct attr_call {
        unsigned service;
        u64 base, length, attributes;
    };
    std::vector<attr_call> attribute_calls;
    std::vector<fake_efi_gcd_region> gcd;
    u64 memattr_attributes = 0; // what GetMemoryAttributes reports
    // Misuse found in errors fails the test when the fake is destroyed;
    // clear this for a test that provokes misuse on purpose.
    bool expect_clean = true;

    // --- used by the service shims ---------------------------------------
    efi_status_t dispatch32(unsigned service, const u64 *slots);
    efi_status_t invoke(unsigned service, u64 *args, const u64 *slots);
    unsigned service_of_token(u32 token) const;
    bool begin(unsigned service, const u64 *args, efi_status_t *status);
    efi_status_t end(efi_status_t status);
    // Service models, width-neutral: pointers as addresses; UINTN and
    // pointer outputs written in the firmware's width.
    efi_status_t allocate_pages(u64 type, u64 memory_type, u64 pages, u64 address_ptr);
    efi_status_t free_pages(u64 address, u64 pages);
    efi_status_t get_memory_map(u64 size_ptr, u64 buffer, u64 key_ptr, u64 dsize_ptr, u64 ver_ptr);
    efi_status_t allocate_pool(u64 type, u64 size, u64 buffer_ptr);
    efi_status_t free_pool(u64 buffer);
    efi_status_t handle_protocol(u64 handle, u64 guid, u64 iface_ptr);
    efi_status_t open_protocol(u64 handle, u64 guid, u64 iface_ptr, u64 agent, u64 controller, u64 attr);
    efi_status_t close_protocol(u64 handle, u64 guid, u64 agent, u64 controller);
    efi_status_t locate_protocol(u64 guid, u64 registration, u64 iface_ptr);
    efi_status_t locate_handle_buffer(u64 type, u64 guid, u64 key, u64 count_ptr, u64 buffer_ptr);
    efi_status_t install_configuration_table(u64 guid, u64 table);
    efi_status_t exit(u64 handle, u64 status, u64 size, u64 data);
    efi_status_t exit_boot_services(u64 handle, u64 key);
    efi_status_t stall(u64 us);
    efi_status_t set_watchdog_timer(u64 timeout, u64 code, u64 size, u64 data);
    efi_status_t calculate_crc32(u64 data, u64 size, u64 crc_ptr);
    efi_status_t get_variable(u64 name, u64 guid, u64 attr_ptr, u64 size_ptr, u64 data);
    efi_status_t set_variable(u64 name, u64 guid, u64 attributes, u64 size, u64 data);
    efi_status_t output_string(u64 self, u64 text);
    efi_status_t rng_get_info(u64 self, u64 size_ptr, u64 list);
    efi_status_t rng_get_rng(u64 self, u64 algorithm, u64 length, u64 buffer);
    efi_status_t memattr(unsigned service, u64 self, u64 base, u64 length, u64 attributes);
    efi_status_t dxe_get_descriptor(u64 base, u64 desc_ptr);
    efi_status_t dxe_set_attributes(u64 base, u64 length, u64 attributes);
    efi_status_t acceptance_call(u64 self);
    efi_status_t unimplemented(unsigned index);

    void write_uintn(u64 addr, u64 value);
    void write_ptr(u64 addr, u64 value) { write_uintn(addr, value); }
    u64 read_uintn(u64 addr) const;
    void error(const std::string &what);

private:
    void build_tables();
    void sync_config_tables();
    u64 fn_entry(unsigned service);
    void map_changed() { map_key_++; }
    bool carve(u64 start, u64 pages, u32 type); // from conventional memory
    void release(u64 start, u64 pages);
    void merge_map();
    u64 find_free(u64 pages, u64 max);
    void set_loaded_image_options(u64 addr, u32 size);

    int width_;
    u64 mem_ = 0, mem_size_ = 0; // the whole mapping
    u64 fw_next_ = 0, fw_end_ = 0;
    u64 heap_base_ = 0, heap_size_ = 0;
    u64 high_base_ = 0, high_size_ = 0; // add_high_memory's mapping
    bool backed(u64 start, u64 end) const;
    u64 stack_ = 0, stack_size_ = 0;
    u64 system_table_ = 0, boot_services_ = 0, runtime_services_ = 0;
    u64 image_handle_ = 0, loaded_image_ = 0, con_out_ = 0;
    u64 token_base_ = 0;
    u64 dxe_table_ = 0;
    u64 next_handle_ = 0;
    u64 config_array_ = 0;
    unsigned config_capacity_ = 64;
    std::vector<std::pair<efi_guid_t, u64>> config_;
    std::vector<efi_memory_desc_t> map_;
    u64 map_key_ = 1;
    struct protocol_entry {
        u64 handle;
        efi_guid_t guid;
        u64 interface;
    };
    std::vector<protocol_entry> protocols_;
    std::map<std::pair<std::u16string, std::string>, std::pair<u32, std::vector<u8>>> variables_;
    std::map<unsigned, std::map<unsigned, efi_status_t>> faults_;
    std::map<unsigned, std::pair<unsigned, efi_status_t>> fail_from_;
    std::map<unsigned, unsigned> counts_;
    efi_status_t acceptance_result_ = EFI_SUCCESS;
    u64 acceptance_interface_ = 0;
    struct added_entry {
        std::string name, kinds;
        added_function fn;
    };
    std::vector<added_entry> added_;
    u64 added_token_base_ = 0;
    const char *kinds_for(unsigned service) const;

public:
    const char *added_name(unsigned service) const;

private:
    std::jmp_buf *run_env_ = nullptr;
    fake_efi_outcome *run_outcome_ = nullptr;
};

std::string fake_efi_utf16_to_utf8(const std::vector<u16> &units);
bool fake_efi_guid_equal(const efi_guid_t &a, const efi_guid_t &b);
