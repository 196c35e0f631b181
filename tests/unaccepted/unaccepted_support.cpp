/*
 * Stands in for the platform calls behind memory acceptance and records the ranges they are asked
 * for in g_platform. A case calls reset_platform first, then sets its scripted answers, since the
 * reset discards them. After the code under test has run, it reads the recorded ranges and the
 * console text rebuilt from the fake processor's port log.
 */
#include "unaccepted/unaccepted_support.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/port_io.h"
#include "fakes/fake_cpu.h"

platform_script g_platform;

bool tdx_accept_memory(u64 start, u64 end)
{
    // Recorded before the answer is given, so a refused range is in the list too.
    g_platform.tdx_calls.push_back({start, end});
    return g_platform.tdx_result;
}

bool snp_is_active(void)
{
    g_platform.snp_checks++;
    return g_platform.snp;
}

void snp_accept_memory(u64 start, u64 end) { g_platform.snp_calls.push_back({start, end}); }

void make_tdx_guest()
{
    // "IntelTDX    " as EBX, EDX, ECX.
    the_fake_cpu().set_cpuid(0x21, 0, cpuid_regs{0, 0x65746e49, 0x20202020, 0x5844546c});
}

void reset_platform()
{
    g_platform = platform_script{};
    accept_platform_probed = 0;
    accept_platform_is_tdx = 0;
    unaccepted_table = nullptr;
    fake_cpu_reset();
    port_io_use_defaults();
    early_serial_base = 0x3f8;
    vga_text_memory = nullptr;
    vga_columns = vga_lines = 0;
    // The line status register reports an empty transmitter, so a console write never waits; other
    // ports read 0xff.
    the_fake_cpu().on_in = [](uint16_t port, int) -> uint32_t {
        return port == 0x3f8 + UART_REG_LSR ? UART_LSR_THRE : 0xff;
    };
    // A fatal stop that no case waits for would halt for ever: end the
    // test program at once instead.
    the_fake_cpu().on_hlt = [] {
        if (!the_halt_trap().armed) {
            std::fprintf(stderr, "unexpected fatal stop:%s\n", console_text().c_str());
            std::abort();
        }
    };
}

bool ends_in_halt(const std::function<void()> &fn)
{
    halt_trap &trap = the_halt_trap();
    // A nonzero return means a jump through trap.env out of fn, which skips the disarming below
    // and leads to the true result.
    if (setjmp(trap.env) == 0) {
        trap.armed = true;
        fn();
        trap.armed = false;
        return false;
    }
    return true;
}

std::string console_text()
{
    std::string out;
    for (auto &a : the_fake_cpu().port_log)
        if (a.write && a.port == 0x3f8 + UART_REG_DATA && a.value != '\r')
            out += (char)a.value;
    return out;
}
