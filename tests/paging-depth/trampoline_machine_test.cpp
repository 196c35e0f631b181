// The trampoline's own machine code, run on an emulated processor (Unicorn)
// with identity-mapped 4-level tables and a 5-level root whose entry 0 names
// them: a relocated copy, called from 64-bit code with the stack above
// 4 GiB, toggles CR4.LA57, loads the root it was given, comes back through
// selector 0x10 with RBX, RBP, R12-R15 and the whole stack pointer intact.
#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "decompressor/paging/paging_switch.h"

namespace {

constexpr u64 PML4 = 0x3000, PDPT = 0x4000, ROOT5 = 0x5000, CALLER = 0x6000;
constexpr u64 PD_LOW = 0x8000, PD_HIGH = 0x9000, GDT = 0x1000;
constexpr u64 HIGH = 0x100000000ull; // a 2 MiB page above 4 GiB holds the stack
constexpr u64 STACK_TOP = HIGH + 0x10000;
constexpr u64 CR0_RUNNING = 0x80000011, CR4_PAE = 0x20, CR4_LA57_BIT = 0x1000;
constexpr u64 EFER_LONG = 0x500; // LME, LMA

struct machine {
    uc_engine *uc = nullptr;
    machine()
    {
        if (uc_open(UC_ARCH_X86, UC_MODE_64, &uc) != UC_ERR_OK)
            uc = nullptr;
    }
    ~machine()
    {
        if (uc)
            uc_close(uc);
    }
    void write(u64 at, const void *p, size_t n) { ASSERT_EQ(uc_mem_write(uc, at, p, n), UC_ERR_OK); }
    u64 reg(int r)
    {
        u64 v = 0;
        uc_reg_read(uc, r, &v);
        return v;
    }
    void set(int r, u64 v) { uc_reg_write(uc, r, &v); }
};

const int KEPT[] = {UC_X86_REG_RBX, UC_X86_REG_RBP, UC_X86_REG_R12,
                    UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};

struct direction {
    const char *name;
    bool from_five;
    u64 code; // where the copy runs
};

void PrintTo(const direction &d, std::ostream *os) { *os << d.name; }

class TrampolineMachine : public ::testing::TestWithParam<direction> {};

TEST_P(TrampolineMachine, SwitchesDepthAndKeepsTheCallersState)
{
    const direction d = GetParam();
    machine m;
    ASSERT_NE(m.uc, nullptr);
    ASSERT_EQ(uc_mem_map(m.uc, 0, 0x10000, UC_PROT_ALL), UC_ERR_OK);
    ASSERT_EQ(uc_mem_map(m.uc, HIGH, 0x20000, UC_PROT_ALL), UC_ERR_OK);

    // Identity map: [0, 2 MiB) and the 2 MiB page at 4 GiB.
    std::vector<u64> pml4(512), pdpt(512), pd_low(512), pd_high(512), root5(512);
    pml4[0] = PDPT | 0x67;
    pdpt[0] = PD_LOW | 0x67;
    pdpt[4] = PD_HIGH | 0x67;
    pd_low[0] = 0x83;
    pd_high[0] = HIGH | 0x83;
    root5[0] = PML4 | PAGING_ROOT_ENTRY_FLAGS;
    m.write(PML4, pml4.data(), 4096);
    m.write(PDPT, pdpt.data(), 4096);
    m.write(PD_LOW, pd_low.data(), 4096);
    m.write(PD_HIGH, pd_high.data(), 4096);
    m.write(ROOT5, root5.data(), 4096);

    const u64 gdt[3] = {0, 0x00cf9b000000ffffull, 0x00af9b000000ffffull};
    m.write(GDT, gdt, sizeof gdt);
    uc_x86_mmr gdtr = {0, GDT, sizeof gdt - 1, 0};
    uc_reg_write(m.uc, UC_X86_REG_GDTR, &gdtr);

    std::vector<u8> code(4096, 0xcc);
    std::memcpy(code.data(), paging_trampoline_template, PAGING_TRAMPOLINE_TEMPLATE_SIZE);
    paging_trampoline_relocate(code.data(), d.code);
    m.write(d.code, code.data(), code.size());
    const u8 caller[] = {0xff, 0xd0, 0xf4}; // call *%rax; hlt
    m.write(CALLER, caller, sizeof caller);

    m.set(UC_X86_REG_CR0, CR0_RUNNING);
    m.set(UC_X86_REG_CR4, CR4_PAE | (d.from_five ? CR4_LA57_BIT : 0));
    m.set(UC_X86_REG_CR3, d.from_five ? ROOT5 : PML4);
    uc_x86_msr efer = {0xc0000080, EFER_LONG};
    uc_reg_write(m.uc, UC_X86_REG_MSR, &efer);
    m.set(UC_X86_REG_RAX, d.code);
    u64 new_root = d.from_five ? PML4 : ROOT5;
    m.set(UC_X86_REG_RDI, new_root);
    m.set(UC_X86_REG_RSP, STACK_TOP);
    for (size_t i = 0; i < 6; i++)
        m.set(KEPT[i], 0x1111111111111111ull * (i + 1));

    uc_err err = uc_emu_start(m.uc, CALLER, CALLER + 2, 0, 1000);
    ASSERT_EQ(err, UC_ERR_OK) << uc_strerror(err) << " at " << std::hex << m.reg(UC_X86_REG_RIP);
    EXPECT_EQ(m.reg(UC_X86_REG_RIP), CALLER + 2);
    EXPECT_EQ(m.reg(UC_X86_REG_CR4), CR4_PAE | (d.from_five ? 0 : CR4_LA57_BIT));
    EXPECT_EQ(m.reg(UC_X86_REG_CR3), new_root);
    EXPECT_EQ(m.reg(UC_X86_REG_CR0), CR0_RUNNING);
    EXPECT_EQ(m.reg(UC_X86_REG_CS) & 0xffff, 0x10u);
    EXPECT_EQ(m.reg(UC_X86_REG_RSP), STACK_TOP);
    for (size_t i = 0; i < 6; i++)
        EXPECT_EQ(m.reg(KEPT[i]), 0x1111111111111111ull * (i + 1)) << "register " << i;
    uc_x86_msr after = {0xc0000080, 0};
    uc_reg_read(m.uc, UC_X86_REG_MSR, &after);
    EXPECT_EQ(after.value, EFER_LONG);
}

INSTANTIATE_TEST_SUITE_P(Directions, TrampolineMachine,
                         ::testing::Values(direction{"to_5level", false, 0x7000},
                                           direction{"to_4level", true, 0xa000}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
