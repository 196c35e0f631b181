// The mixed-mode call gate, the image's own machine code, run under an
// emulated processor: the linked protected-mode part is copied into an
// identity-mapped machine below 4 GiB, the gate is called in long mode with
// eight arguments, leaves long mode for a recording 32-bit firmware
// function and comes back. Checked: the eight 32-bit argument slots and
// their alignment, the firmware's view (its code and data selectors, paging
// off), the result, RBX, RBP and R12-R15 kept with their upper halves, DS,
// ES and SS restored, FS and GS zero, RSP back, the stub's CR3 again.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "boot/head_layout.h"
#include "efi-stub/entry/efi_boot_args.h"
#include "tools/payload/elf64.h"

extern "C" const unsigned char gate_fw_start[], gate_fw_end[];

namespace {

// The emulated machine's memory (all identity-mapped).
constexpr uint64_t PAGE_TABLES = 0x100000;  // top level, one 1 GiB-level table, one 2 MiB-level table
constexpr uint64_t GDT = 0x200000;
constexpr uint64_t GATE_RECORD = 0x600000;  // as in fake_firmware32.S
constexpr uint64_t GATE_FW = 0x700000;
constexpr uint64_t STACK_TOP = 0x800000;
constexpr uint64_t RETURN_TO = 0x900000;    // a HLT where the emulation stops
constexpr uint64_t IMAGE = 0x1000000;       // the protected-mode part, linked at 0
constexpr uint64_t MEMORY = 0x2000000;

constexpr uint16_t FW_CODE32 = HEAD_CODE32_SELECTOR;
constexpr uint16_t FW_DATA = HEAD_DATA_SELECTOR;

struct image {
    std::vector<uint8_t> bytes; // the allocated sections, from address 0
    std::map<std::string, uint64_t> symbols;
};

image load_pm(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    image img;
    if (d.size() < sizeof(elf::Ehdr))
        return img;
    elf::Ehdr eh;
    std::memcpy(&eh, d.data(), sizeof eh);
    std::vector<elf::Shdr> sh(eh.e_shnum);
    for (unsigned i = 0; i < eh.e_shnum; i++)
        std::memcpy(&sh[i], d.data() + eh.e_shoff + i * sizeof(elf::Shdr), sizeof(elf::Shdr));
    for (const elf::Shdr &s : sh) {
        if ((s.sh_flags & elf::SHF_ALLOC) && s.sh_type != elf::SHT_NOBITS && s.sh_size) {
            if (img.bytes.size() < s.sh_addr + s.sh_size)
                img.bytes.resize(s.sh_addr + s.sh_size);
            std::memcpy(img.bytes.data() + s.sh_addr, d.data() + s.sh_offset, s.sh_size);
        }
        if (s.sh_type == elf::SHT_SYMTAB) {
            const elf::Shdr &names = sh[s.sh_link];
            for (uint64_t k = 0; k < s.sh_size / sizeof(elf::Sym); k++) {
                elf::Sym sym;
                std::memcpy(&sym, d.data() + s.sh_offset + k * sizeof(elf::Sym), sizeof sym);
                if (sym.st_shndx != elf::SHN_UNDEF)
                    img.symbols[(const char *)d.data() + names.sh_offset + sym.st_name] = sym.st_value;
            }
        }
    }
    return img;
}

// At the firmware's first instruction: what a processor need not keep
// across a stay in 32-bit mode is made garbage, R8-R15 whole and the upper
// halves of the others (the emulator would keep them).
void spoil_64bit_state(uc_engine *uc, uint64_t, uint32_t, void *)
{
    const int whole[] = {UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
                         UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};
    for (int id : whole) {
        uint64_t v = 0xbad0bad0bad0bad0ull;
        uc_reg_write(uc, id, &v);
    }
    const int halves[] = {UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX,
                          UC_X86_REG_RSI, UC_X86_REG_RDI, UC_X86_REG_RBP};
    for (int id : halves) {
        uint64_t v = 0;
        uc_reg_read(uc, id, &v);
        v = (v & 0xffffffffull) | 0xbad0bad000000000ull;
        uc_reg_write(uc, id, &v);
    }
}

struct gate_run {
    uint32_t slots[8];
    uint32_t fw_esp, fw_cs, fw_ds, fw_cr0;
    uint64_t rax, rbx, rbp, rsp, r12, r13, r14, r15, cr3;
    uint64_t ds, es, ss, fs, gs;
    uc_err err;
};

class MixedGateMachineCode : public ::testing::TestWithParam<uint64_t> {
protected:
    void SetUp() override
    {
        img = load_pm(BOOT_PM_ELF);
        ASSERT_TRUE(img.symbols.count("efi32_firmware_call")) << BOOT_PM_ELF;
        ASSERT_TRUE(img.symbols.count("efi32_boot_args"));
        ASSERT_LT(img.bytes.size(), MEMORY - IMAGE);
        ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_64, &uc), UC_ERR_OK);
        ASSERT_EQ(uc_mem_map(uc, 0, MEMORY, UC_PROT_ALL), UC_ERR_OK);
    }
    void TearDown() override
    {
        if (uc)
            uc_close(uc);
    }
    void write(uint64_t at, const void *p, size_t n) { ASSERT_EQ(uc_mem_write(uc, at, p, n), UC_ERR_OK); }
    void write64(uint64_t at, uint64_t v) { write(at, &v, 8); }
    template <typename T> void reg(int id, T v)
    {
        uint64_t x = (uint64_t)v;
        ASSERT_EQ(uc_reg_write(uc, id, &x), UC_ERR_OK) << id;
    }
    uint64_t reg_read(int id)
    {
        uint64_t x = 0;
        EXPECT_EQ(uc_reg_read(uc, id, &x), UC_ERR_OK) << id;
        return x;
    }

    // The machine in long mode on an identity map of the first GiB, the
    // gate called with RSP = rsp_at_entry.
    gate_run call_gate(uint64_t rsp_at_entry, const uint64_t args[8])
    {
        gate_run r{};
        write(IMAGE, img.bytes.data(), img.bytes.size());
        // efi32_boot_args: the firmware's GDT (the same table here), no IDT,
        // its code and data selectors.
        efi32_boot_args_t fw{};
        uint16_t limit = 4 * 8 - 1;
        std::memcpy(fw.gdtr, &limit, 2);
        uint32_t base = (uint32_t)GDT;
        std::memcpy(fw.gdtr + 2, &base, 4);
        fw.cs = FW_CODE32;
        fw.ds = FW_DATA;
        write(IMAGE + img.symbols["efi32_boot_args"], &fw, sizeof fw);
        const uint64_t gdt[4] = {0, 0x00cf9a000000ffffull, 0x00af9a000000ffffull, 0x00cf92000000ffffull};
        write(GDT, gdt, sizeof gdt);
        write64(PAGE_TABLES, (PAGE_TABLES + 0x1000) | 3);
        write64(PAGE_TABLES + 0x1000, (PAGE_TABLES + 0x2000) | 3);
        for (uint64_t i = 0; i < 512; i++)
            write64(PAGE_TABLES + 0x2000 + 8 * i, (i << 21) | 0x83);
        write(GATE_FW, gate_fw_start, gate_fw_end - gate_fw_start);
        const uint8_t hlt = 0xf4;
        write(RETURN_TO, &hlt, 1);
        // Return address, then slots 6-8 as the System V caller leaves them.
        write64(rsp_at_entry, RETURN_TO);
        for (int i = 0; i < 3; i++)
            write64(rsp_at_entry + 8 + 8 * i, args[5 + i]);

        uc_x86_mmr gdtr{0, GDT, 4 * 8 - 1, 0};
        EXPECT_EQ(uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr), UC_ERR_OK);
        reg(UC_X86_REG_CR4, 0x20);
        reg(UC_X86_REG_CR3, PAGE_TABLES);
        uc_x86_msr efer{0xc0000080, 0x500};
        EXPECT_EQ(uc_reg_write(uc, UC_X86_REG_MSR, &efer), UC_ERR_OK);
        reg(UC_X86_REG_CR0, 0x80000011);
        reg(UC_X86_REG_DS, FW_DATA);
        reg(UC_X86_REG_ES, FW_DATA);
        reg(UC_X86_REG_SS, FW_DATA);
        reg(UC_X86_REG_FS, FW_DATA);
        reg(UC_X86_REG_GS, FW_DATA);
        reg(UC_X86_REG_RDI, GATE_FW);
        reg(UC_X86_REG_RSI, args[0]);
        reg(UC_X86_REG_RDX, args[1]);
        reg(UC_X86_REG_RCX, args[2]);
        reg(UC_X86_REG_R8, args[3]);
        reg(UC_X86_REG_R9, args[4]);
        reg(UC_X86_REG_RBX, 0x0123456789abcdefull);
        reg(UC_X86_REG_RBP, 0x1122334455667788ull);
        reg(UC_X86_REG_R12, 0xc12c12c12c12c12cull);
        reg(UC_X86_REG_R13, 0xd13d13d13d13d13dull);
        reg(UC_X86_REG_R14, 0xe14e14e14e14e14eull);
        reg(UC_X86_REG_R15, 0xf15f15f15f15f15full);
        reg(UC_X86_REG_RSP, rsp_at_entry);
        uc_hook spoil;
        EXPECT_EQ(uc_hook_add(uc, &spoil, UC_HOOK_CODE, (void *)spoil_64bit_state, nullptr, GATE_FW, GATE_FW),
                  UC_ERR_OK);
        r.err = uc_emu_start(uc, IMAGE + img.symbols["efi32_firmware_call"], RETURN_TO, 2000000, 100000);

        uint32_t rec[12];
        EXPECT_EQ(uc_mem_read(uc, GATE_RECORD, rec, sizeof rec), UC_ERR_OK);
        std::memcpy(r.slots, rec, 32);
        r.fw_esp = rec[8];
        r.fw_cs = rec[9];
        r.fw_ds = rec[10];
        r.fw_cr0 = rec[11];
        r.rax = reg_read(UC_X86_REG_RAX);
        r.rbx = reg_read(UC_X86_REG_RBX);
        r.rbp = reg_read(UC_X86_REG_RBP);
        r.rsp = reg_read(UC_X86_REG_RSP);
        r.r12 = reg_read(UC_X86_REG_R12);
        r.r13 = reg_read(UC_X86_REG_R13);
        r.r14 = reg_read(UC_X86_REG_R14);
        r.r15 = reg_read(UC_X86_REG_R15);
        r.cr3 = reg_read(UC_X86_REG_CR3);
        r.ds = reg_read(UC_X86_REG_DS);
        r.es = reg_read(UC_X86_REG_ES);
        r.ss = reg_read(UC_X86_REG_SS);
        r.fs = reg_read(UC_X86_REG_FS);
        r.gs = reg_read(UC_X86_REG_GS);
        return r;
    }

    image img;
    uc_engine *uc = nullptr;
};

TEST_P(MixedGateMachineCode, EightSlotsOutAndTheCallersStateBack)
{
    // Every argument with a non-zero upper half that the slot drops.
    const uint64_t args[8] = {0xaaaaaaaa00000001ull, 0xbbbbbbbb00000002ull, 0xcccccccc00000003ull,
                              0xdddddddd00000004ull, 0xeeeeeeee00000005ull, 0x1111111100000006ull,
                              0x2222222200000007ull, 0x3333333300000008ull};
    const uint64_t rsp = GetParam();
    gate_run r = call_gate(rsp, args);
    ASSERT_EQ(r.err, UC_ERR_OK) << uc_strerror(r.err);
    ASSERT_EQ(reg_read(UC_X86_REG_RIP), RETURN_TO);

    for (int i = 0; i < 8; i++)
        EXPECT_EQ(r.slots[i], (uint32_t)(i + 1)) << "slot " << i + 1;
    EXPECT_EQ((r.fw_esp + 4) % 16, 0u) << "argument block at " << std::hex << r.fw_esp + 4;
    EXPECT_LT(r.fw_esp, rsp) << "the firmware runs on the caller's stack, below its frame";
    EXPECT_EQ(r.fw_cs, FW_CODE32);
    EXPECT_EQ(r.fw_ds, FW_DATA);
    EXPECT_EQ(r.fw_cr0 & 0x80000001u, 1u) << "protected mode, paging off";

    EXPECT_EQ(r.rax, 0x12345678u);
    EXPECT_EQ(r.rbx, 0x0123456789abcdefull);
    EXPECT_EQ(r.rbp, 0x1122334455667788ull);
    EXPECT_EQ(r.r12, 0xc12c12c12c12c12cull);
    EXPECT_EQ(r.r13, 0xd13d13d13d13d13dull);
    EXPECT_EQ(r.r14, 0xe14e14e14e14e14eull);
    EXPECT_EQ(r.r15, 0xf15f15f15f15f15full);
    EXPECT_EQ(r.rsp, rsp + 8);
    EXPECT_EQ(r.ds, FW_DATA);
    EXPECT_EQ(r.es, FW_DATA);
    EXPECT_EQ(r.ss, FW_DATA);
    EXPECT_EQ(r.fs, 0u);
    EXPECT_EQ(r.gs, 0u);
    EXPECT_EQ(r.cr3, PAGE_TABLES) << "the stub's tables, not the firmware's CR3";
    EXPECT_EQ(reg_read(UC_X86_REG_CR0) & 0x80000001u, 0x80000001u);
}

// RSP at the gate's entry: as after a call from an aligned frame, and off by
// eight more.
INSTANTIATE_TEST_SUITE_P(Stacks, MixedGateMachineCode, ::testing::Values(STACK_TOP - 0x1008, STACK_TOP - 0x1010),
                         [](const ::testing::TestParamInfo<uint64_t> &i) {
                             return i.index ? std::string("rsp_aligned") : std::string("rsp_after_call");
                         });

} // namespace
