// Scripted PC for host tests of the real-mode setup program: the BIOS behind
// bios_int_call, the segment registers and far memory of realmode_ops.h,
// and port models for the 8042 keyboard controller, system control port A
// (0x92), the A20 line with its alias over the fake processor's low memory,
// and a UART at 0x3f8 whose output is captured.
//
// Physical memory is the_fake_cpu().low_memory (sized by fake_bios_reset);
// the setup segment itself is setup_segment_start (64 KiB), so offsets that
// the code hands to the BIOS resolve into it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "setup/bios_call.h"

// Which A20 methods the machine has.
struct a20_model {
    bool always_on = false;   // no gate at all
    bool bios = false;        // INT 15h AX=2401h works
    bool kbc = false;         // an 8042 whose output port bit 1 is A20
    bool fast = false;        // port 0x92 bit 1 is A20
};

struct fake_bios {
    // Handlers by interrupt vector; a handler returns false to fall back to
    // the default services (teletype, cursor, mode, no keys; everything
    // else sets the carry flag).
    std::map<uint8_t, std::function<bool(bios_regs &)>> services;
    // Every call: vector and the input block.
    std::vector<std::pair<uint8_t, bios_regs>> calls;
    std::string teletype;  // AL of INT 10h AH=0Eh
    // FS is the fake processor's (the_fake_cpu().fs), which prim_set_fs loads.
    uint16_t ds = 0x1000, gs = 0;
    uint32_t sp = 0xfff0;

    // A20 and the ports.
    a20_model a20;
    bool a20_on = false;
    bool kbc_present = true;   // 0x64 reads 0xff when false
    int kbc_expect_data = 0;   // command 0xd1 seen: the next 0x60 write is the output port
    uint8_t port92 = 0;
    std::string serial;        // bytes written to 0x3f8

    // Protected-mode entry and far calls.
    bool pm_entered = false;
    uint32_t pm_entry = 0, pm_boot_params = 0;
    std::vector<uint32_t> far_calls;
    std::vector<std::pair<uint16_t, uint32_t>> lidt, lgdt;
    bool sti = false;
};

fake_bios &the_fake_bios();
// Resets the fake processor and the BIOS, sizes low memory to 1 MiB + 64 KiB,
// clears the setup segment and routes the fake processor's ports to the
// models above.
void fake_bios_reset();
// Host pointer for seg:off as a BIOS service sees it.
void *fake_bios_pointer(uint16_t seg, uint32_t off);
// Number of calls to a vector (with AH = ah when ah >= 0).
int fake_bios_count(uint8_t vec, int ah = -1);
