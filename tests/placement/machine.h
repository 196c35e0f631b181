// A synthetic machine for the placement tests: boot_params, firmware tables,
// memory maps and setup-data nodes in host memory below 4 GiB (so that their
// addresses fit the 32-bit fields that name them), the first MiB (BIOS data
// area, EBDA, BIOS ROM area) in a buffer of its own, a serial console that
// records what the decompressor prints, and scripted boot random numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "boot/bootparam.h"
#include "efi/efi_records.h"

// Memory below 4 GiB handed out in order from one mapping.
class low_arena {
public:
    explicit low_arena(size_t size);
    ~low_arena();
    low_arena(const low_arena &) = delete;
    low_arena &operator=(const low_arena &) = delete;
    // Zeroed, aligned block; its address is also its "physical" address.
    void *alloc(size_t size, size_t align = 16);
    template <typename T> T *make(size_t extra = 0) { return (T *)alloc(sizeof(T) + extra); }
    uint64_t base() const { return (uint64_t)(uintptr_t)base_; }
    uint64_t size() const { return size_; }

private:
    uint8_t *base_ = nullptr;
    size_t size_ = 0, used_ = 0;
};

inline uint64_t pa(const void *p) { return (uint64_t)(uintptr_t)p; }

// Random numbers kaslr_get_random_long hands out, in order, and the
// purposes it was asked for.
struct scripted_random {
    std::vector<uint64_t> values;
    size_t next = 0;
    std::vector<std::string> purposes;
};
scripted_random &the_random();

struct machine {
    low_arena arena{32u << 20};
    boot_params *bp = nullptr;
    std::string serial; // bytes written to COM1, carriage returns removed

    // Resets every piece of decompressor state the placement code touches,
    // makes a zeroed boot_params the active one and starts a serial console
    // on COM1 that records its output.
    machine();
    ~machine();
    // The same for the next case of a table-driven test (same arena).
    void reset();

    void set_cmdline(const std::string &line);
    void add_e820(uint64_t addr, uint64_t size, uint32_t type = E820_TYPE_RAM);
    // Appends a setup-data node with len data bytes; returns it.
    setup_data *add_setup_data(uint32_t type, uint32_t len);
    // An EFI memory map with the given descriptor stride.
    void set_efi_map(const char *signature, const std::vector<efi_memory_desc_t> &descs,
                     uint32_t desc_size = sizeof(efi_memory_desc_t));
    void set_efi_signature(const char *signature);
    // Sets up the boot heap as the extraction driver does.
    void setup_heap();
};

// Runs fn; true when it ended in the decompressor's halt loop (boot_fatal).
bool halts(const std::function<void()> &fn);

std::string warning(const std::string &message); // "\n\n" message "\n\n"
std::string fatal(const std::string &message);   // warning + " -- System halted"
