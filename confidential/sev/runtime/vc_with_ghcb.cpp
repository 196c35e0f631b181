// The #VC handler of the relocated image: decodes the intercepted
// instruction and has the hypervisor perform it through the boot GHCB
// (CPUID, RDTSC, RDTSCP and port I/O); everything else stops the machine.
#include "arch/cc_primitives.h"
#include "confidential/sev/runtime/vc_emulate.h"

static BOOT_NORETURN void vc_fail(void) { sev_es_terminate(TERM_SET_GENERAL, TERM_GENERAL_VC_UNHANDLED); }

// Has to run before a routine writes its request: a valid bit left over from an earlier one could
// otherwise pass for an answer to this one.
static void ghcb_start_request(ghcb *g)
{
    g->sw_exit_code = 0;
    __builtin_memset(g->valid_bitmap, 0, sizeof(g->valid_bitmap));
}

// Copies INSN_MAX_LENGTH bytes however short the instruction is, so that many must be readable at
// ip. The decoded length later decides how far ip moves.
static bool decode_at_ip(es_em_ctxt *ctxt)
{
    u8 buffer[INSN_MAX_LENGTH];
    __builtin_memcpy(buffer, (const void *)(uptr)ctxt->regs->ip, sizeof(buffer));
    return insn_decode(&ctxt->insn, buffer, sizeof(buffer), INSN_MODE_64) == 0;
}

static bool opcode_is(const insn *in, u8 first, u8 second)
{
    return in->opcode.nbytes == 2 && in->opcode.bytes[0] == first && in->opcode.bytes[1] == second;
}

static bool registers_valid(const ghcb *g, bool with_rcx)
{
    return ghcb_is_valid(g, GHCB_VALID_BIT(rax)) && ghcb_is_valid(g, GHCB_VALID_BIT(rdx)) &&
           (!with_rcx || ghcb_is_valid(g, GHCB_VALID_BIT(rcx)));
}

// CPUID: the SNP CPUID table first; without one the hypervisor answers.
vc_outcome vc_handle_cpuid(ghcb *g, es_em_ctxt *ctxt)
{
    // The exit code alone is not enough: the bytes at ip must be CPUID too, as four registers are
    // about to be overwritten.
    pt_regs *regs = ctxt->regs;
    if (!opcode_is(&ctxt->insn, 0x0f, 0xa2))
        return VC_FAIL;

    cpuid_leaf leaf = {(u32)regs->ax, (u32)regs->cx, 0, 0, 0, 0};
    int r = snp_cpuid(g, ctxt, &leaf);
    if (r == 0) {
        regs->ax = leaf.eax;
        regs->bx = leaf.ebx;
        regs->cx = leaf.ecx;
        regs->dx = leaf.edx;
        return VC_ADVANCE;
    }
    // Only -95, an empty table, leads to the hypervisor. Any other error, such as -22 for an XSAVE
    // size that cannot be worked out, ends the emulation.
    if (r != -95)
        return VC_FAIL;

    GHCB_SET(g, rax, regs->ax);
    GHCB_SET(g, rcx, regs->cx);
    // Leaf 0xd depends on XCR0. XGETBV raises #UD while CR4.OSXSAVE is clear, so 1 (x87 only) is
    // passed then.
    GHCB_SET(g, xcr0, (prim_read_cr4() & CR4_OSXSAVE_BIT) ? prim_xgetbv(0) : 1);
    if (sev_es_ghcb_hv_call(g, ctxt, GHCB_EXIT_CPUID, 0, 0) != ES_OK)
        return VC_FAIL;
    if (!registers_valid(g, true) || !ghcb_is_valid(g, GHCB_VALID_BIT(rbx)))
        return VC_FAIL;
    // CPUID writes 32-bit registers: the upper halves become 0, whatever
    // the hypervisor left there.
    regs->ax = low32(g->rax);
    regs->bx = low32(g->rbx);
    regs->cx = low32(g->rcx);
    regs->dx = low32(g->rdx);
    return VC_ADVANCE;
}

// RDTSC (0f 31) and RDTSCP (0f 01 f9).
vc_outcome vc_handle_rdtsc(ghcb *g, es_em_ctxt *ctxt, u64 exit_code)
{
    const insn *in = &ctxt->insn;
    bool rdtscp = exit_code == GHCB_EXIT_RDTSCP;
    // 0f 01 is shared by a whole group of instructions; the ModRM byte 0xf9 singles out RDTSCP.
    bool matches = rdtscp ? opcode_is(in, 0x0f, 0x01) && in->modrm.nbytes && in->modrm.bytes[0] == 0xf9
                          : opcode_is(in, 0x0f, 0x31);
    if (!matches)
        return VC_FAIL;
    // RCX is demanded only for RDTSCP, as RDTSC leaves that register alone.
    if (sev_es_ghcb_hv_call(g, ctxt, exit_code, 0, 0) != ES_OK || !registers_valid(g, rdtscp))
        return VC_FAIL;
    // EDX:EAX (and ECX) are 32-bit results, zero-extended.
    ctxt->regs->ax = low32(g->rax);
    ctxt->regs->dx = low32(g->rdx);
    if (rdtscp)
        ctxt->regs->cx = low32(g->rcx);
    return VC_ADVANCE;
}

static vc_outcome vc_dispatch(ghcb *g, es_em_ctxt *ctxt, u64 exit_code)
{
    switch (exit_code) {
    case GHCB_EXIT_CPUID:
        return vc_handle_cpuid(g, ctxt);
    case GHCB_EXIT_RDTSC:
    case GHCB_EXIT_RDTSCP:
        return vc_handle_rdtsc(g, ctxt, exit_code);
    case GHCB_EXIT_IOIO:
        return vc_handle_ioio(g, ctxt);
    default:
        return VC_FAIL;
    }
}

extern "C" void do_vc_with_ghcb(pt_regs *regs, unsigned long exit_code)
{
    // The GHCB is set up on the first #VC that finds none; later ones reuse the pointer.
    if (!boot_ghcb_ptr && !sev_es_setup_boot_ghcb())
        vc_fail();
    ghcb *g = boot_ghcb_ptr;
    ghcb_start_request(g);
    es_em_ctxt ctxt;
    __builtin_memset(&ctxt, 0, sizeof(ctxt));
    ctxt.regs = regs;

    // These codes are 0x40 plus an exception vector, a page fault (14) being 0x4e. They name no
    // instruction to emulate, so they stop the machine before decoding.
    if (exit_code >= SEV_EXIT_EXCEPTION_FIRST && exit_code <= SEV_EXIT_EXCEPTION_LAST)
        vc_fail();
    if (!decode_at_ip(&ctxt))
        vc_fail();

    vc_outcome r = vc_dispatch(g, &ctxt, exit_code);
    if (r == VC_FAIL)
        vc_fail();
    // After VC_REPEAT ip stays put, so the processor runs the REP instruction again with the
    // updated registers. Otherwise the whole length, prefixes included, is skipped.
    if (r == VC_ADVANCE)
        regs->ip += ctxt.insn.length;
}
