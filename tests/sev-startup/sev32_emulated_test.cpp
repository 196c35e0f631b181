// The 32-bit SEV routines of the built image, run as its own machine code
// under Unicorn at two load addresses.
#include <gtest/gtest.h>

#include "confidential/sev/sev_records.h"
#include "emu32.h"
#include "fakes/fake_cpu.h"
#include "fakes/fake_hypervisor.h"

namespace {

// Calls the 32-bit start-up routines by symbol inside an emulator and compares the registers,
// memory, CR0 writes and hypervisor exits they leave with fixed values. The fixture scripts the
// fake CPU and builds an emulator for the load address under test; tests then change single CPUID
// leaves, MSRs or replies. The fakes are global, so loops over rows reset them first and script
// them afterwards. These four patterns go into the callee-saved registers before a call to show
// whether the routine kept them.
constexpr uint32_t PRESERVED_EBX = 0xb1b1b1b1, PRESERVED_ESI = 0x51515151, PRESERVED_EDI = 0xd1d1d1d1,
                   PRESERVED_EBP = 0xb0b0b0b0;

class Sev32 : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override
    {
        fake_hypervisor_reset();
        e = std::make_unique<emu32>(SEV_TEST_PM_ELF, GetParam());
        fake_cpu &cpu = the_fake_cpu();
        cpu.set_cpuid(0x80000000u, {0x80000021u, 0, 0, 0});
        // EAX bit 1 reports SEV, and EBX bits 5:0 give the C-bit position, here 47.
        cpu.set_cpuid(0x8000001fu, {0x1f, 47, 0, 0});
        cpu.set_cpuid(1, {0x00a00f11, 0x800, 1u << 30, 0x178bfbff});
        cpu.msrs[SEV_STATUS_MSR] = 3;
        // Two 32-bit draws fill the 64-bit check value, low half first.
        cpu.rdrand_values = {0x89abcdef, 0x01234567};
    }
    void preset_preserved()
    {
        e->set_reg(UC_X86_REG_EBX, PRESERVED_EBX);
        e->set_reg(UC_X86_REG_ESI, PRESERVED_ESI);
        e->set_reg(UC_X86_REG_EDI, PRESERVED_EDI);
        e->set_reg(UC_X86_REG_EBP, PRESERVED_EBP);
    }
    // The CPUID handler test passes false because CPUID returns a result in EBX, so that register
    // has to change there.
    void expect_preserved(bool ebx = true)
    {
        if (ebx)
            EXPECT_EQ(e->reg(UC_X86_REG_EBX), PRESERVED_EBX);
        EXPECT_EQ(e->reg(UC_X86_REG_ESI), PRESERVED_ESI);
        EXPECT_EQ(e->reg(UC_X86_REG_EDI), PRESERVED_EDI);
        EXPECT_EQ(e->reg(UC_X86_REG_EBP), PRESERVED_EBP);
    }
    std::unique_ptr<emu32> e;
};

// An address fixed at link time could be right at one of these at most, so passing at both shows
// that the routines find their data wherever they are loaded.
INSTANTIATE_TEST_SUITE_P(LoadAddresses, Sev32, ::testing::Values(0x100000u, 0x237000u));

TEST_P(Sev32, LoadIdtWritesTheVcGateAndLoadsTheTable)
{
    preset_preserved();
    ASSERT_TRUE(e->call(e->sym("load_idt_32")));
    expect_preserved();
    uint32_t table = e->sym("boot_idt_32"), handler = e->sym("sev_vc_cpuid_handler_32");
    for (uint32_t v = 0; v < 32; v++) {
        SCOPED_TRACE(v);
        uint32_t lo = e->read32(table + 8 * v), hi = e->read32(table + 8 * v + 4);
        if (v != 29) {
            EXPECT_EQ(lo, 0u);
            EXPECT_EQ(hi, 0u);
            continue;
        }
        EXPECT_EQ(lo & 0xffff, handler & 0xffff);
        EXPECT_EQ(lo >> 16, 0x08u);
        // 0x8e00 marks a present 32-bit interrupt gate at privilege level 0. The handler address
        // is split: low half in the first word, high half in the second.
        EXPECT_EQ(hi & 0xffff, 0x8e00u);
        EXPECT_EQ(hi >> 16, handler >> 16);
    }
    // The descriptor is a 16-bit limit followed directly by a 32-bit base, so the base straddles
    // the two words read. The limit 0xff is 32 gates of 8 bytes, less one.
    uint32_t desc = e->sym("boot_idt_32_desc");
    EXPECT_EQ(e->read32(desc) & 0xffff, 0xffu);
    EXPECT_EQ((e->read32(desc) >> 16) | (e->read32(desc + 4) & 0xffff) << 16, table);
    uc_x86_mmr idtr = {};
    uc_reg_read(e->uc, UC_X86_REG_IDTR, &idtr);
    EXPECT_EQ(idtr.base, table);
    EXPECT_EQ(idtr.limit, 0xffu);
}

TEST_P(Sev32, SetIdtGateWritesTheGateFormat)
{
    // Vector 5 in a table at 0x5000 lands at 0x5000 + 5 * 8 = 0x5028. The reads at 0x5020 and
    // 0x5030 catch a write into the neighbouring gates.
    ASSERT_TRUE(e->call(e->sym("set_idt_gate_32"), {0x12345678, 5, 0x5000}));
    EXPECT_EQ(e->read32(0x5028), 0x00085678u);
    EXPECT_EQ(e->read32(0x502c), 0x12348e00u);
    EXPECT_EQ(e->read32(0x5020), 0u);
    EXPECT_EQ(e->read32(0x5030), 0u);
}

// A #VC frame for the CPUID at SCRATCH: error code, EIP, CS, EFLAGS.
void push_vc_frame(emu32 &e, uint32_t exit_code, uint32_t eflags)
{
    // CPUID is two bytes (0f a2) with a HLT (f4) behind it, so a correct return goes to SCRATCH +
    // 2.
    e.write_bytes(emu32::SCRATCH, {0x0f, 0xa2, 0xf4});
    // Four words: IRET pops EIP, CS and EFLAGS but not the error code, which the handler has to
    // drop itself for ESP to end at STACK_TOP.
    uint32_t esp = emu32::STACK_TOP - 16;
    e.write32(esp, exit_code);
    e.write32(esp + 4, emu32::SCRATCH);
    e.write32(esp + 8, 0x08);
    e.write32(esp + 12, eflags);
    e.set_reg(UC_X86_REG_ESP, esp);
}

TEST_P(Sev32, VcHandlerAnswersCpuidOverTheMsrProtocol)
{
    struct row {
        uint32_t leaf;
        cpuid_regs answer;
    } rows[] = {
        {1, {0x00a00f11, 0x800, 1u << 30, 0x178bfbff}},
        {0x80000000u, {0x8000001fu, 0x68747541, 0x444d4163, 0x69746e65}},
        {0x8000001fu, {0x2, 47, 0x1fd, 0x1}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.leaf);
        fake_hypervisor_reset();
        the_fake_cpu().set_cpuid(r.leaf, r.answer);
        push_vc_frame(*e, 0x72, 0x286);
        preset_preserved();
        e->set_reg(UC_X86_REG_EAX, r.leaf);
        // The request has no room for a subleaf; this junk value shows that ECX is overwritten by
        // the reply.
        e->set_reg(UC_X86_REG_ECX, 0x99);
        e->cpuid_count = 0;
        ASSERT_TRUE(e->run(e->sym("sev_vc_cpuid_handler_32"), emu32::SCRATCH + 2));
        EXPECT_EQ(e->cpuid_count, 0u) << "returned onto the CPUID instead of behind it";
        EXPECT_EQ(e->reg(UC_X86_REG_EAX), r.answer.eax);
        EXPECT_EQ(e->reg(UC_X86_REG_EBX), r.answer.ebx);
        EXPECT_EQ(e->reg(UC_X86_REG_ECX), r.answer.ecx);
        EXPECT_EQ(e->reg(UC_X86_REG_EDX), r.answer.edx);
        expect_preserved(false);
        EXPECT_EQ(e->reg(UC_X86_REG_ESP), emu32::STACK_TOP);
        EXPECT_EQ(e->reg(UC_X86_REG_EFLAGS) & 0xfd5, 0x286u & 0xfd5);
        const auto &exits = the_fake_hypervisor().exits;
        ASSERT_EQ(exits.size(), 4u);
        // A request holds the leaf in bits 63:32, the register number in bits 31:30 and the code
        // 0x004, so leaf 1 for EBX is 0x140000004.
        for (uint64_t reg = 0; reg < 4; reg++)
            EXPECT_EQ(exits[reg], (uint64_t)r.leaf << 32 | reg << 30 | 0x004);
    }
}

TEST_P(Sev32, VcHandlerIgnoresTheRegisterSelectorOfTheReply)
{
    // Every reply names register 3 (EDX) in bits 31:30, even when EAX, EBX or ECX was asked for,
    // and the handler still has to accept it.
    the_fake_hypervisor().msr_responders[msr_proto::CPUID_REQ] = [](uint64_t) -> uint64_t {
        return 0x77ull << 32 | 0xc0000005ull;
    };
    push_vc_frame(*e, 0x72, 0x2);
    e->set_reg(UC_X86_REG_EAX, 1);
    ASSERT_TRUE(e->run(e->sym("sev_vc_cpuid_handler_32"), emu32::SCRATCH + 2));
    EXPECT_EQ(e->reg(UC_X86_REG_EDX), 0x77u);
}

TEST_P(Sev32, VcHandlerTerminatesAgainAfterEveryWakeUp)
{
    struct row {
        const char *what;
        uint32_t exit_code, leaf;
        uint64_t reply; // 0: the hypervisor's answer from the CPUID table
        cpuid_regs answer;
    } rows[] = {
        {"exit code not CPUID", 0x7b, 1, 0, {}},
        {"reply code wrong", 0x72, 1, 0x006, {}},
        {"reply bits 29:12 set", 0x72, 1, 0x1005, {}},
        {"highest extended leaf below 0x8000001f", 0x72, 0x80000000u, 0, {0x8000001eu, 0, 0, 0}},
        {"leaf 0x8000001f without SEV", 0x72, 0x8000001fu, 0, {0x1, 47, 0, 0}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        fake_hypervisor_reset();
        the_fake_cpu().set_cpuid(r.leaf, r.answer);
        if (r.reply)
            the_fake_hypervisor().msr_responders[msr_proto::CPUID_REQ] = [&](uint64_t) { return r.reply; };
        e->hlt_count = 0;
        // The handler repeats the termination request and HLT forever, so the emulator has to end
        // the run at the third halt, which makes run return false.
        e->hlt_limit = 3;
        e->ghcb_msr_at_hlt.clear();
        push_vc_frame(*e, r.exit_code, 0x2);
        e->set_reg(UC_X86_REG_EAX, r.leaf);
        EXPECT_FALSE(e->run(e->sym("sev_vc_cpuid_handler_32"), emu32::SCRATCH + 2));
        EXPECT_EQ(e->hlt_count, 3u);
        EXPECT_EQ(e->ghcb_msr_at_hlt, (std::vector<uint64_t>{0x100, 0x100, 0x100}));
        const auto &exits = the_fake_hypervisor().exits;
        ASSERT_GE(exits.size(), 3u);
        EXPECT_EQ(std::count(exits.begin(), exits.end(), 0x100u), 3);
    }
}

TEST_P(Sev32, CbitPosition)
{
    // The position is EBX bits 5:0, so 0xff20 gives 0x20 = 32. Positions 32 to 51 are returned and
    // others halt, while a guest without SEV gets 0.
    struct row {
        const char *what;
        uint32_t ext_max, leaf_eax, cbit;
        uint64_t status;
        int result; // -1: halts
    } rows[] = {
        {"no leaf 0x8000001f", 0x8000001eu, 0x2, 47, 1, 0},
        {"leaf without SEV", 0x8000001fu, 0x1, 47, 1, 0},
        {"status without SEV", 0x8000001fu, 0x2, 47, 0, 0},
        {"SEV at 47", 0x8000001fu, 0x2, 47, 1, 47},
        {"SEV at 32", 0x8000001fu, 0x2, 0xff20, 1, 32},
        {"SEV at 51", 0x8000001fu, 0x2, 51, 1, 51},
        {"SEV at 31", 0x8000001fu, 0x2, 31, 1, -1},
        {"SEV at 52", 0x8000001fu, 0x2, 52, 1, -1},
        {"SEV at 0", 0x8000001fu, 0x2, 0, 1, -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        fake_hypervisor_reset();
        fake_cpu &cpu = the_fake_cpu();
        cpu.set_cpuid(0x80000000u, {r.ext_max, 0, 0, 0});
        cpu.set_cpuid(0x8000001fu, {r.leaf_eax, r.cbit, 0, 0});
        cpu.msrs[SEV_STATUS_MSR] = r.status;
        preset_preserved();
        bool returned = e->call(e->sym("sev_get_c_bit_position_32"));
        if (r.result < 0) {
            EXPECT_FALSE(returned);
            continue;
        }
        ASSERT_TRUE(returned);
        EXPECT_EQ(e->reg(UC_X86_REG_EAX), (uint32_t)r.result);
        expect_preserved();
    }
}

TEST_P(Sev32, CbitCheckSkippedWithoutSev)
{
    e->write32(e->sym("sev_status_word"), 0);
    e->write32(e->sym("sev_status_word") + 4, 0);
    preset_preserved();
    ASSERT_TRUE(e->call(e->sym("sev_verify_cbit_32")));
    EXPECT_TRUE(e->cr0_writes.empty());
    EXPECT_EQ(the_fake_cpu().rdrand_calls, 0u);
    expect_preserved();
}

TEST_P(Sev32, CbitCheckMatchTurnsPagingOnAndOffAgain)
{
    e->write32(e->sym("sev_status_word"), 1);
    preset_preserved();
    uint32_t check = e->sym("cbit_check_value");
    unsigned paged_reads = 0;
    // Counts reads of either half while paging is on. Exactly two show that the value is compared
    // through the new page tables, before CR0 is written back.
    e->on_paged_read = [&](uint32_t a, int) { paged_reads += a == check || a == check + 4; };
    ASSERT_TRUE(e->call(e->sym("sev_verify_cbit_32")));
    EXPECT_EQ(e->cr0_writes, (std::vector<uint32_t>{0x80000001u, 0x11u}));
    EXPECT_EQ(e->read32(check), 0x89abcdefu);
    EXPECT_EQ(e->read32(check + 4), 0x01234567u);
    EXPECT_EQ(paged_reads, 2u);
    expect_preserved();
}

TEST_P(Sev32, CbitCheckStops)
{
    struct row {
        const char *what;
        std::function<void(emu32 &)> script;
    } rows[] = {
        {"low half differs through the new map",
         [](emu32 &m) {
             uint32_t check = m.sym("cbit_check_value");
             // The hook replaces the stored half as the routine reads it back, so the new map
             // seems to show other bytes than were written before paging.
             m.on_paged_read = [&m, check](uint32_t a, int) {
                 if (a == check)
                     m.write32(check, 0xdeadbeef);
             };
         }},
        {"high half differs through the new map",
         [](emu32 &m) {
             // A comparison of the low half alone would stop in the row above but miss this one.
             uint32_t check = m.sym("cbit_check_value") + 4;
             m.on_paged_read = [&m, check](uint32_t a, int) {
                 if (a == check)
                     m.write32(check, 0xdeadbeef);
             };
         }},
        {"RDRAND never succeeds", [](emu32 &) { the_fake_cpu().rdrand_values.clear(); }},
        {"no RDRAND", [](emu32 &) { the_fake_cpu().set_cpuid(1, {0, 0, 0, 0}); }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // A stopped row leaves its hook, halt count and CR0 log behind, so the next one needs a
        // new emulator. The script has to run after this, or SetUp would undo its CPU changes.
        SetUp();
        e->write32(e->sym("sev_status_word"), 1);
        e->hlt_limit = 3;
        r.script(*e);
        EXPECT_FALSE(e->call(e->sym("sev_verify_cbit_32")));
        EXPECT_EQ(e->hlt_count, 3u);
        // Paging is never turned off again after a mismatch.
        EXPECT_LE(e->cr0_writes.size(), 1u);
    }
}

} // namespace
