// "earlyprintk" and "console" into UART register writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "decompressor/runtime/active_boot_params.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/early_serial.h"
#include "decompressor/runtime/port_io.h"
#include "fakes/fake_cpu.h"

// Port accesses compare and print as a whole (found by argument lookup, so
// at namespace scope of the record).
bool operator==(const fake_cpu::port_access &a, const fake_cpu::port_access &b)
{
    // All four fields count, so comparing whole logs checks direction, width and order as well as
    // the values.
    return a.write == b.write && a.width == b.width && a.port == b.port && a.value == b.value;
}
// GoogleTest calls this to print a log that differs, instead of dumping raw bytes.
void PrintTo(const fake_cpu::port_access &a, std::ostream *os)
{
    *os << (a.write ? "out " : "in ") << std::hex << "0x" << a.value << " @0x" << a.port;
}

namespace {

// An 8250 register file on every port: line control with the divisor latch
// bit selecting what offsets 0 and 1 read.
struct uart_model {
    // While bit 7 of line control (reg[3]) is set, offsets 0 and 1 reach dll and dlm instead of
    // reg[0] and reg[1]. The latch is stored apart so that data and interrupt enable writes cannot
    // disturb it.
    u8 reg[8] = {};
    u8 dll = 0, dlm = 0;
};

class EarlySerial : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_cpu_reset();
        memset(&bp, 0, sizeof(bp));
        active_boot_params = &bp;
        early_serial_base = 0;
        port_io_use_defaults();
        fake_cpu &cpu = the_fake_cpu();
        cpu.on_in = [this](u16 port, int) -> u32 {
            // A UART spans eight ports, so clearing the low three bits gives its base: 0x2fb
            // belongs to 0x2f8, register 3. The map creates a zeroed UART on first access.
            uart_model &u = uarts[port & ~7];
            unsigned r = port & 7;
            if ((u.reg[3] & 0x80) && r <= 1)
                return r == 0 ? u.dll : u.dlm;
            return u.reg[r];
        };
        cpu.on_out = [this](u16 port, u32 value, int) {
            uart_model &u = uarts[port & ~7];
            unsigned r = port & 7;
            // Line control itself is register 3 and takes the else branch, so the code under test
            // can always clear the latch bit again.
            if ((u.reg[3] & 0x80) && r <= 1)
                (r == 0 ? u.dll : u.dlm) = (u8)value;
            else
                u.reg[r] = (u8)value;
        };
    }
    void TearDown() override { active_boot_params = nullptr; }
    void set_line(const std::string &s)
    {
        // The boot parameters hold only an address, so the text is copied into the fixture, where
        // it lives until the test ends. The address is taken after the copy, since the assignment
        // may move the string's storage.
        line = s;
        bp.hdr.cmd_line_ptr = (u32)(uptr)line.c_str();
        bp.ext_cmd_line_ptr = (u32)((u64)(uptr)line.c_str() >> 32);
    }
    // Ports touched, each once, in order of first access.
    std::vector<u16> ports_touched() const
    {
        std::vector<u16> bases;
        for (auto &a : the_fake_cpu().port_log) {
            // Reduces each access to its UART's base, so a whole register sequence on one port
            // counts once.
            u16 b = a.port & ~7;
            if (std::find(bases.begin(), bases.end(), b) == bases.end())
                bases.push_back(b);
        }
        return bases;
    }
    boot_params bp;
    std::string line;
    std::map<u16, uart_model> uarts;
};

using access = fake_cpu::port_access;
access out(u16 port, u8 v) { return {true, 1, port, v}; }
access in(u16 port, u8 v) { return {false, 1, port, v}; }

// The port is set to 8 data bits without parity, interrupts and FIFO off, DTR and RTS on. Then the
// latch bit is added to the line control value read back, the divisor 115200 / 38400 = 3 is
// written low byte first, and the latch bit is removed so that offset 0 is the data register
// again.
TEST_F(EarlySerial, RegisterSequence)
{
    set_line("earlyprintk=serial,ttyS1,38400");
    early_console_setup();
    std::vector<access> expected = {
        out(0x2fb, 0x03), out(0x2f9, 0x00), out(0x2fa, 0x00), out(0x2fc, 0x03),
        in(0x2fb, 0x03), out(0x2fb, 0x83), out(0x2f8, 0x03), out(0x2f9, 0x00),
        out(0x2fb, 0x03),
    };
    EXPECT_EQ(the_fake_cpu().port_log, expected);
    EXPECT_EQ(early_serial_base, 0x2f8);
}

TEST_F(EarlySerial, ConsoleProbeReadsTheDivisorLatch)
{
    uarts[0x2f8].reg[3] = 0x1b;
    // The option names no speed, so the current one is kept: the latch is read, 115200 / 6 gives
    // 19200, and the set-up writes divisor 6 back. The probe restores the old line control value
    // 0x1b before the set-up begins.
    uarts[0x2f8].dll = 0x06;  // 19200
    set_line("console=uart,io,0x2f8");
    early_console_setup();
    std::vector<access> expected = {
        in(0x2fb, 0x1b), out(0x2fb, 0x9b), in(0x2f8, 0x06), in(0x2f9, 0x00), out(0x2fb, 0x1b),
        out(0x2fb, 0x03), out(0x2f9, 0x00), out(0x2fa, 0x00), out(0x2fc, 0x03),
        in(0x2fb, 0x03), out(0x2fb, 0x83), out(0x2f8, 0x06), out(0x2f9, 0x00),
        out(0x2fb, 0x03),
    };
    EXPECT_EQ(the_fake_cpu().port_log, expected);
    EXPECT_EQ(early_serial_base, 0x2f8);
}

// divisor is 115200 divided by the speed, so 12 stands for 9600, the speed used when none is
// given.
struct serial_case {
    const char *line;
    int port;      // 0: no port set up, nothing touched
    u16 divisor;
};

class SerialForms : public EarlySerial, public ::testing::WithParamInterface<serial_case> {};

TEST_P(SerialForms, PortAndDivisor)
{
    const serial_case &c = GetParam();
    set_line(c.line);
    early_console_setup();
    EXPECT_EQ(early_serial_base, c.port);
    // A line that selects no port must not cause even a read, since the ports may belong to other
    // hardware.
    if (c.port == 0) {
        EXPECT_TRUE(the_fake_cpu().port_log.empty());
        return;
    }
    // Every access has to fall in the chosen UART's eight ports, so no other port is probed on the
    // way.
    EXPECT_EQ(ports_touched(), std::vector<u16>{(u16)c.port});
    const uart_model &u = uarts[c.port];
    // The latch is read from the model directly, so the check does not add accesses to the log.
    EXPECT_EQ(u.dll | u.dlm << 8, c.divisor);
    EXPECT_EQ(u.reg[3], 0x03);
    EXPECT_EQ(u.reg[4], 0x03);
}

// Unknown unit numbers and a zero address fall back to 0x3f8. The last "earlyprintk" counts, so a
// later "keep" cancels the serial port, and a port found this way takes precedence over "console".
// 230400 gives 115200 / 230400 = 0 in integer division. In the cut case 9 + 16 + 6 characters fill
// the 31 bytes, so the speed is read as 19.
INSTANTIATE_TEST_SUITE_P(
    Earlyprintk, SerialForms,
    ::testing::Values(
        serial_case{"earlyprintk=serial", 0x3f8, 12},
        serial_case{"earlyprintk=serial,115200", 0x3f8, 1},
        serial_case{"earlyprintk=serial,ttyS1,115200", 0x2f8, 1},
        serial_case{"earlyprintk=serial,ttyS1", 0x2f8, 12},
        serial_case{"earlyprintk=serial,ttyS", 0x3f8, 12},
        serial_case{"earlyprintk=serial,0x2e8,38400", 0x2e8, 3},
        serial_case{"earlyprintk=serial,0x0", 0x3f8, 12},
        serial_case{"earlyprintk=ttyS1,57600", 0x2f8, 2},
        serial_case{"earlyprintk=ttyS2", 0x3f8, 12},
        serial_case{"earlyprintk=,ttyS0", 0x3f8, 12},
        serial_case{"earlyprintk=ttyS0", 0x3f8, 12},
        serial_case{"earlyprintk=serial,230400", 0x3f8, 0},  // divisor 0 written unchanged
        serial_case{"earlyprintk=vga earlyprintk=serial,ttyS1", 0x2f8, 12},
        serial_case{"earlyprintk=serial,ttyS1 earlyprintk=keep", 0, 0},
        // cut to 31 bytes: "serial,0x" 16 zeros "2f8,19" | "200"
        serial_case{"earlyprintk=serial,0x00000000000000002f8,19200", 0x2f8, 115200 / 19},
        serial_case{"earlyprintk=vga", 0, 0},
        serial_case{"earlyprintk=", 0, 0},
        serial_case{"", 0, 0},
        serial_case{"earlyprintk=serial,ttyS1 console=uart,io,0x3f8,9600", 0x2f8, 12}));

// "console" is used only when "earlyprintk" set up no port, as the "vga" case shows. It needs the
// uart or uart8250 form with io and a non-zero address; ttyS0 and mmio are left alone. The text
// after the speed, such as "n8", is ignored.
INSTANTIATE_TEST_SUITE_P(
    Console, SerialForms,
    ::testing::Values(
        serial_case{"console=uart8250,io,0x3f8,115200n8", 0x3f8, 1},
        serial_case{"console=uart,io,0x2f8,57600", 0x2f8, 2},
        serial_case{"console=uart,io,0x3f8,0", 0x3f8, 12},
        serial_case{"console=uart,io,0x2f8", 0x2f8, 12},  // probed divisor 0: 9600
        serial_case{"earlyprintk=vga console=uart,io,0x2f8,38400", 0x2f8, 3},
        serial_case{"console=uart,io,0", 0, 0},
        serial_case{"console=ttyS0,115200", 0, 0},
        serial_case{"console=tty0", 0, 0},
        serial_case{"console=uart8250,mmio,0xfe000000", 0, 0}));

}  // namespace
