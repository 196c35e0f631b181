// TDVMCALL: a request to the hypervisor through the TDX module, and the
// stop when the module itself fails it.
#include "confidential/tdx/tdx.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/port_io.h"

u64 __tdx_hypercall(tdx_module_args *args)
{
    args->rcx = TDVMCALL_EXPOSE_REGS_MASK;
    if (__tdcall_saved_ret(TDG_VP_VMCALL, args))
        __tdx_hypercall_failed();
    return args->r10;
}

// With the console's ports routed through TDVMCALL, the fatal message would
// fail the same way and come back here until the stack ran out. The ports go
// quiet first: writes are dropped and reads give 0xff, so the stop prints
// what it can without a port (the VGA text) and halts.
static u8 port_read_quiet(u16) { return 0xff; }
static void port_write_quiet(u8, u16) {}
static void port_write_word_quiet(u16, u16) {}

void __tdx_hypercall_failed(void)
{
    port_io_hooks.read_byte = port_read_quiet;
    port_io_hooks.write_byte = port_write_quiet;
    port_io_hooks.write_word = port_write_word_quiet;
    boot_fatal(TDX_MSG_HYPERCALL_FAILED);
}
