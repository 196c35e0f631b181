// One #VC through the image's own entry stub: the exception trampoline of
// the paging tests delivers it at an IN AL, 0x80 of this file's, the stub
// calls the real do_vc_with_ghcb, and the IRETQ resumes behind the
// instruction with AL replaced and every other register intact.
#include <cstdlib>
#include <cstring>

#include "decompressor/interrupts/boot_idt.h"
#include "paging/entry_trampoline.h"
#include "sev_vc_support.h"

extern "C" void vc_site_in_al_80(void);

// The intercepted instruction, then back into the trampoline.
asm(".text\n"
    ".globl vc_site_in_al_80\n"
    "vc_site_in_al_80:\n"
    "\t.byte 0xe4, 0x80\n"
    "\tjmp entry_resume\n");

// The other entries of the stub file; never reached here.
extern "C" void boot_nmi_handler(pt_regs *, unsigned long) { ADD_FAILURE(); }
extern "C" void boot_page_fault_handler(pt_regs *, unsigned long) { ADD_FAILURE(); }
extern "C" void boot_unexpected_exception(pt_regs *, unsigned long, unsigned long) { std::abort(); }

namespace {

class VcEntry : public SevVcTest {};

TEST_F(VcEntry, PortInputThroughTheRealEntryStub)
{
    use_host_ghcb();
    // A termination inside the exception frame cannot be unwound: fail hard.
    the_fake_cpu().on_hlt = [] { std::abort(); };
    the_fake_hypervisor().port_in = [](uint16_t port, int size) -> uint32_t {
        EXPECT_EQ(port, 0x80);
        EXPECT_EQ(size, 1);
        return 0xc3;
    };
    entry_cpu_state st;
    std::memset(&st, 0, sizeof(st));
    for (int i = 0; i < 15; i++)
        st.in[i] = 0x1111111111111111ULL * (i + 1) + 0x0102;
    st.error_code = GHCB_EXIT_IOIO;
    st.has_error_code = 1;
    st.rip_in = (u64)(uintptr_t)vc_site_in_al_80;
    deliver_exception(vc_entry_with_ghcb, &st);

    ASSERT_EQ(the_fake_hypervisor().ioio_log.size(), 1u);
    EXPECT_EQ(the_fake_hypervisor().ioio_log[0].info, 0x00800211u);
    EXPECT_EQ(st.resumed_at, 1u);
    EXPECT_EQ(st.out[0], (st.in[0] & ~0xffull) | 0xc3);
    for (int r = 1; r < 15; r++)
        EXPECT_EQ(st.out[r], st.in[r]) << r;
}

} // namespace
