/*
 * Answers TDCALLs in host tests from one global module state. fake_tdx_module_reset clears that
 * state and installs serve as the hypervisor's hook. The wrappers at the end pack their arguments
 * into registers with load, go through prim_tdcall and, in the two _ret forms, copy the registers
 * back with store. Tests steer the answers through callbacks in the state, which have to be set
 * after the reset because it drops them.
 */
#include "fake_tdx_module.h"

#include "confidential/tdx/tdx.h"
#include "fake_cpu.h"
#include "fake_hypervisor.h"

namespace {

fake_tdx_module g_tdx;

constexpr uint64_t STATUS_OPERAND_INVALID = 0xc000010000000000ull;
constexpr uint64_t TDVMCALL_INVALID_OPERAND = 0x8000000000000000ull;

void serve_accept(tdcall_regs &r)
{
    // RCX carries both operands: 0x200001 splits into address 0x200000 and level 1.
    uint64_t address = r.rcx & ~0xfffull;
    unsigned level = (unsigned)(r.rcx & 0x7);
    bool taken = !(g_tdx.refuse && g_tdx.refuse(address, level));
    g_tdx.accepts.push_back({address, level, taken});
    r.rax = taken ? 0 : STATUS_OPERAND_INVALID;
}

void serve_port_io(tdcall_regs &r)
{
    fake_cpu &cpu = the_fake_cpu();
    bool write = r.r13 == TDVMCALL_PORT_WRITE;
    uint16_t port = (uint16_t)r.r14;
    uint64_t error = g_tdx.port_error ? g_tdx.port_error(port, write) : 0;
    fake_tdx_module::port_access a{(unsigned)r.r12, write, port, write ? r.r15 : 0};
    // A refused access reaches no port handler and leaves R11 alone, but it is still logged below;
    // a refused read is logged with value 0.
    if (!error) {
        if (write && cpu.on_out)
            cpu.on_out(port, (uint32_t)r.r15, (int)r.r12);
        if (!write)
            a.value = cpu.on_in ? cpu.on_in(port, (int)r.r12) : 0xff;
        if (!write)
            r.r11 = a.value;
    }
    g_tdx.port_io.push_back(a);
    r.r10 = error;
}

void serve(tdcall_regs &r)
{
    // Logged before RAX is cleared below, so the entry still holds the leaf number and the guest's
    // own operands.
    g_tdx.calls.push_back(r);
    if (g_tdx.calls.size() > g_tdx.call_limit)
        prim_hlt();
    if (g_tdx.fail_status) {
        r.rax = g_tdx.fail_status;
        return;
    }
    uint64_t leaf = r.rax;
    r.rax = 0;
    if (leaf == TDG_MEM_PAGE_ACCEPT) {
        serve_accept(r);
    } else if (leaf == TDG_VP_VMCALL && r.r10 == 0 && r.r11 == TDVMCALL_PORT_IO) {
        serve_port_io(r);
    } else if (leaf == TDG_VP_VMCALL) {
        r.r10 = TDVMCALL_INVALID_OPERAND;
    } else {
        r.rax = STATUS_OPERAND_INVALID;
    }
}

tdcall_regs load(u64 leaf, const tdx_module_args *a, bool all)
{
    // Zeroed first, so without `all` the module sees R12 to R15 as 0 whatever the argument block
    // holds.
    tdcall_regs r{};
    r.rax = leaf;
    r.rcx = a->rcx;
    r.rdx = a->rdx;
    r.r8 = a->r8;
    r.r9 = a->r9;
    r.r10 = a->r10;
    r.r11 = a->r11;
    if (all) {
        r.r12 = a->r12;
        r.r13 = a->r13;
        r.r14 = a->r14;
        r.r15 = a->r15;
    }
    return r;
}

void store(const tdcall_regs &r, tdx_module_args *a, bool all)
{
    a->rcx = r.rcx;
    a->rdx = r.rdx;
    a->r8 = r.r8;
    a->r9 = r.r9;
    a->r10 = r.r10;
    a->r11 = r.r11;
    if (all) {
        a->r12 = r.r12;
        a->r13 = r.r13;
        a->r14 = r.r14;
        a->r15 = r.r15;
    }
}

} // namespace

fake_tdx_module &the_fake_tdx_module() { return g_tdx; }

void fake_tdx_module_reset()
{
    g_tdx = fake_tdx_module{};
    the_fake_hypervisor().tdcall = serve;
}

void fake_cpuid_tdx_leaf(uint32_t ebx, uint32_t edx, uint32_t ecx)
{
    the_fake_cpu().cpuid[{TDX_CPUID_LEAF, 0}] = cpuid_regs{0, ebx, ecx, edx};
}

void fake_cpuid_tdx_guest() { fake_cpuid_tdx_leaf(TDX_IDENT_EBX, TDX_IDENT_EDX, TDX_IDENT_ECX); }

// ---- the host forms of the wrappers ----
extern "C" u64 __tdcall(u64 leaf, tdx_module_args *args)
{
    tdcall_regs r = load(leaf, args, false);
    prim_tdcall(&r);
    return r.rax;
}

extern "C" u64 __tdcall_ret(u64 leaf, tdx_module_args *args)
{
    tdcall_regs r = load(leaf, args, false);
    prim_tdcall(&r);
    store(r, args, false);
    return r.rax;
}

extern "C" u64 __tdcall_saved_ret(u64 leaf, tdx_module_args *args)
{
    tdcall_regs r = load(leaf, args, true);
    prim_tdcall(&r);
    store(r, args, true);
    return r.rax;
}
