// The setup program's refusal to enter the kernel on a machine whose memory
// table has no RAM for the last byte of the boot-protocol window [output,
// output + init_size), output being code32_start rounded up to
// kernel_alignment, at least 16 MiB, or whose loader put the initrd in that
// window.
#include "setup/bios_probes.h"
#include "tests/setup/setup_fixture.h"

namespace {

struct ram {
    u64 addr, size;
    u32 type;
};

struct memory_case {
    const char *what;
    std::vector<ram> table;
    u32 code32_start;
    u32 kernel_alignment;
    u32 init_size;
    const char *message;  // null: no halt
    u32 initrd = 0, initrd_size = 0;
};

constexpr u32 MiB = 0x100000;
constexpr u32 INIT = 0xa12000;
const char *const NO_RAM = "Too little RAM to boot\n";
const char *const INITRD = "The initrd overlaps the kernel\n";

const memory_case cases[] = {
    {"512 MiB", {{0, 0x9fc00, 1}, {MiB, 511 * MiB, 1}}, MiB, 0x200000, INIT, nullptr},
    {"24 MiB", {{0, 0x9fc00, 1}, {MiB, 23 * MiB, 1}}, MiB, 0x200000, INIT, NO_RAM},
    {"16 MiB", {{0, 0x9fc00, 1}, {MiB, 15 * MiB, 1}}, MiB, 0x200000, INIT, NO_RAM},
    {"RAM ends exactly at the window's end", {{MiB, 16 * MiB - MiB + INIT, 1}}, MiB, 0x200000, INIT, nullptr},
    {"RAM ends one byte short", {{MiB, 16 * MiB - MiB + INIT - 1, 1}}, MiB, 0x200000, INIT, NO_RAM},
    {"the window's end in reserved memory", {{MiB, 20 * MiB, 1}, {21 * MiB, 100 * MiB, 2}}, MiB, 0x200000,
     INIT, NO_RAM},
    {"the window's end in a later record", {{20 * MiB, 100 * MiB, 1}, {MiB, 19 * MiB, 1}}, MiB, 0x200000,
     INIT, nullptr},
    // Holes lower in the window are the extraction driver's to find.
    {"a reserved hole lower in the window", {{MiB, 19 * MiB, 1}, {20 * MiB, MiB, 2}, {21 * MiB, 100 * MiB, 1}},
     MiB, 0x200000, INIT, nullptr},
    {"one record of 4 GiB or more", {{MiB, 0x100000000ull, 1}}, MiB, 0x200000, INIT, nullptr},
    {"rounded up to the alignment", {{MiB, 0x2400000 - MiB + INIT, 1}}, 0x2300000, 0x200000, INIT, nullptr},
    {"rounded up, one byte short", {{MiB, 0x2400000 - MiB + INIT - 1, 1}}, 0x2300000, 0x200000, INIT, NO_RAM},
    {"no memory table: nothing to judge by", {}, MiB, 0x200000, INIT, nullptr},
    {"initrd inside the window", {{MiB, 511 * MiB, 1}}, MiB, 0x200000, INIT, INITRD, 24 * MiB, MiB},
    {"initrd across the window's end", {{MiB, 511 * MiB, 1}}, MiB, 0x200000, INIT, INITRD,
     16 * MiB + INIT - 1, 0x10000},
    {"initrd ending where the window starts", {{MiB, 511 * MiB, 1}}, MiB, 0x200000, INIT, nullptr,
     15 * MiB, MiB},
    {"initrd starting at the window's end", {{MiB, 511 * MiB, 1}}, MiB, 0x200000, INIT, nullptr,
     16 * MiB + INIT, MiB},
    {"initrd of size 0 inside", {{MiB, 511 * MiB, 1}}, MiB, 0x200000, INIT, nullptr, 24 * MiB, 0},
    {"no memory table, initrd inside", {}, MiB, 0x200000, INIT, INITRD, 24 * MiB, MiB},
};

void PrintTo(const memory_case &c, std::ostream *os)
{
    *os << c.what;
}

class KernelMemoryCheck : public SetupTest, public ::testing::WithParamInterface<memory_case> {};

TEST_P(KernelMemoryCheck, HaltsWithItsMessageOnlyWhenTheWindowIsUnfit)
{
    const memory_case &c = GetParam();
    boot_params.e820_entries = (u8)c.table.size();
    for (size_t i = 0; i < c.table.size(); i++)
        boot_params.e820_table[i] = boot_e820_entry{c.table[i].addr, c.table[i].size, c.table[i].type};
    boot_params.hdr.code32_start = c.code32_start;
    boot_params.hdr.kernel_alignment = c.kernel_alignment;
    boot_params.hdr.init_size = c.init_size;
    boot_params.hdr.ramdisk_image = c.initrd;
    boot_params.hdr.ramdisk_size = c.initrd_size;
    bool halted = runs_into_halt([] { kernel_memory_check(); });
    EXPECT_EQ(halted, c.message != nullptr);
    EXPECT_EQ(screen(), c.message ? c.message : "");
}

INSTANTIATE_TEST_SUITE_P(Tables, KernelMemoryCheck, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<memory_case> &i) {
                             std::string n;
                             for (const char *p = i.param.what; *p; p++)
                                 n.push_back(isalnum((unsigned char)*p) ? *p : '_');
                             return n;
                         });

} // namespace
