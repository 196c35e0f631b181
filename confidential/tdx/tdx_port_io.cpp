// Port I/O of a TDX guest: each access a TDVMCALL of the port-I/O
// sub-function, which the hypervisor carries out.
#include "confidential/tdx/tdx.h"

static u64 tdx_port_io(u64 size, u64 direction, u16 port, u64 value, u64 *read)
{
    tdx_module_args args = {};
    args.r11 = TDVMCALL_PORT_IO;
    args.r12 = size;
    args.r13 = direction;
    args.r14 = port;
    args.r15 = value;
    u64 result = __tdx_hypercall(&args);
    *read = args.r11;
    return result;
}

u8 tdx_port_inb(u16 port)
{
    u64 value;
    if (tdx_port_io(1, TDVMCALL_PORT_READ, port, 0, &value))
        return 0xff;
    return (u8)value;
}

// The hypervisor's result of an output is not looked at.
void tdx_port_outb(u8 value, u16 port)
{
    u64 ignored;
    tdx_port_io(1, TDVMCALL_PORT_WRITE, port, value, &ignored);
}

void tdx_port_outw(u16 value, u16 port)
{
    u64 ignored;
    tdx_port_io(2, TDVMCALL_PORT_WRITE, port, value, &ignored);
}
