/*
 * Implements the prim_* primitives on one global processor record: reads answer from its fields,
 * writes update them and mostly leave a count or log entry, and optional hooks let a test step in.
 * A test resets the record, scripts it through the_fake_cpu(), runs the code under test and then
 * reads the record back. Port accesses of each width meet in port_in and port_out, which log them.
 * prim_hlt doubles as the way out of an endless halt loop, through the halt trap's jump buffer.
 */
#include "fake_cpu.h"

namespace {
fake_cpu g_cpu;
halt_trap g_trap;
}

fake_cpu &the_fake_cpu() { return g_cpu; }
halt_trap &the_halt_trap() { return g_trap; }
void fake_cpu_reset()
{
    g_cpu = fake_cpu{};
    g_trap.armed = false;
}

extern "C" {

void prim_cpuid(u32 leaf, u32 subleaf, cpuid_regs *out)
{
    g_cpu.cpuid_calls++;
    if (g_cpu.on_cpuid && g_cpu.on_cpuid(leaf, subleaf, out))
        return;
    auto it = g_cpu.cpuid.find({leaf, subleaf});
    if (it != g_cpu.cpuid.end()) {
        *out = it->second;
        return;
    }
    // An exact entry wins over this table: with {7, 0} and an any-subleaf 7 both set, subleaf 0
    // gets the first and subleaf 1 the second. A leaf in neither reads as zeros.
    auto any = g_cpu.cpuid_any_subleaf.find(leaf);
    *out = any != g_cpu.cpuid_any_subleaf.end() ? any->second : cpuid_regs{0, 0, 0, 0};
}

unsigned long prim_read_cr0(void) { return g_cpu.cr0; }
unsigned long prim_read_cr3(void) { return g_cpu.cr3; }
unsigned long prim_read_cr4(void) { return g_cpu.cr4; }
void prim_write_cr3(unsigned long value)
{
    g_cpu.cr3 = value;
    g_cpu.cr3_writes++;
    if (g_cpu.on_write_cr3)
        g_cpu.on_write_cr3(value);
}
unsigned long prim_read_cr2(void) { return g_cpu.cr2; }
void prim_lidt(const desc_ptr *dt) { g_cpu.lidt_log.push_back(*dt); }
void prim_mfence(void) { g_cpu.mfence_count++; }

void prim_write_cr4(unsigned long value)
{
    g_cpu.cr4 = value;
    g_cpu.cr4_writes++;
}

void prim_lgdt(const desc_ptr *dt) { g_cpu.lgdt_log.push_back(*dt); }
void prim_load_data_segments(u16 selector) { g_cpu.data_segment_loads.push_back(selector); }

void prim_call_paging_trampoline(const void *code, u64 root)
{
    if (g_cpu.on_paging_trampoline)
        g_cpu.on_paging_trampoline(code, root);
    constexpr unsigned long cr4_pcide = 1ul << 17, cr4_la57 = 1ul << 12;
    constexpr uint32_t msr_efer = 0xc0000080;
    // Tested after the hook has run, so a hook that changes CR4 decides the outcome.
    bool faulted = (g_cpu.cr4 & cr4_pcide) != 0;
    g_cpu.trampoline_calls.push_back({code, root, faulted});
    if (faulted)
        return;
    g_cpu.cr3 = (uint32_t)root;
    g_cpu.msrs[msr_efer] |= 1ull << 8;
    g_cpu.cr4 ^= cr4_la57;
}
void prim_clflush(const volatile void *line) { g_cpu.clflush_log.push_back((uintptr_t)line); }

u64 prim_rdmsr(u32 msr)
{
    auto it = g_cpu.msrs.find(msr);
    return it == g_cpu.msrs.end() ? 0 : it->second;
}

void prim_wrmsr(u32 msr, u64 value)
{
    g_cpu.msrs[msr] = value;
    g_cpu.msr_writes.emplace_back(msr, value);
    if (g_cpu.on_wrmsr)
        g_cpu.on_wrmsr(msr, value);
}

bool prim_rdrand(unsigned long *value)
{
    // The count is compared before it is incremented: with rdrand_fail_first = 2, calls one and
    // two fail and the third may succeed. A failed call leaves rdrand_next alone, so no queued
    // value is lost.
    if (g_cpu.rdrand_calls++ < g_cpu.rdrand_fail_first ||
        g_cpu.rdrand_next >= g_cpu.rdrand_values.size()) {
        *value = 0;
        return false;
    }
    *value = g_cpu.rdrand_values[g_cpu.rdrand_next++];
    return true;
}

u64 prim_rdtsc(void)
{
    u64 v = g_cpu.tsc;
    g_cpu.tsc += g_cpu.tsc_step;
    return v;
}

void prim_hlt(void)
{
    g_cpu.hlt_count++;
    if (g_cpu.on_hlt)
        g_cpu.on_hlt();
    if (g_trap.armed) {
        // Disarmed before the jump, so one arming catches one halt. With no trap armed, HLT simply
        // returns and the caller's loop goes on.
        g_trap.armed = false;
        std::longjmp(g_trap.env, 1);
    }
}

void prim_pause(void) { g_cpu.pause_count++; }
void prim_cli(void) { g_cpu.flags &= ~0x200ul; }

static u32 port_in(u16 port, int width)
{
    u32 v = g_cpu.on_in ? g_cpu.on_in(port, width) : (width == 1 ? 0xffu : width == 2 ? 0xffffu : 0xffffffffu);
    g_cpu.port_log.push_back({false, width, port, v});
    return v;
}

static void port_out(u16 port, u32 value, int width)
{
    // Logged before the hook, so the write is on record even if on_out never returns; port_in has
    // to log afterwards because it needs the value read.
    g_cpu.port_log.push_back({true, width, port, value});
    if (g_cpu.on_out)
        g_cpu.on_out(port, value, width);
}

void prim_write_cr0(unsigned long value)
{
    g_cpu.cr0 = value;
    g_cpu.cr0_writes++;
}

unsigned long prim_read_flags(void) { return g_cpu.flags; }
void prim_write_flags(unsigned long value)
{
    // With flags 0x2 and flags_fixed 0x200000, writing 0x200002 leaves 0x2, so a probe that
    // toggles that bit sees no change.
    g_cpu.flags = (value & ~g_cpu.flags_fixed) | (g_cpu.flags & g_cpu.flags_fixed);
}

void prim_fninit(void) { g_cpu.fninit_count++; }
void prim_fnstsw(u16 *status)
{
    if (g_cpu.fpu_present)
        *status = g_cpu.fpu_status_after_init;
}
void prim_fnstcw(u16 *control)
{
    if (g_cpu.fpu_present)
        *control = g_cpu.fpu_control_after_init;
}

void prim_set_fs(u16 segment) { g_cpu.fs = segment; }
u8 prim_fs_read8(u32 offset)
{
    g_cpu.fs_reads++;
    // Taken before the range check, so the maximum includes offsets that miss low_memory.
    if (offset > g_cpu.fs_max_offset)
        g_cpu.fs_max_offset = offset;
    size_t linear = (size_t)g_cpu.fs * 16 + offset;
    if (linear >= g_cpu.low_memory.size()) {
        g_cpu.fs_reads_out_of_range++;
        return 0;
    }
    return g_cpu.low_memory[linear];
}

u8 prim_inb(u16 port) { return (u8)port_in(port, 1); }
u16 prim_inw(u16 port) { return (u16)port_in(port, 2); }
u32 prim_inl(u16 port) { return port_in(port, 4); }
void prim_outb(u8 value, u16 port) { port_out(port, value, 1); }
void prim_outw(u16 value, u16 port) { port_out(port, value, 2); }
void prim_outl(u32 value, u16 port) { port_out(port, value, 4); }
}
