// "earlyprintk" and "console" into a programmed UART.
#include "decompressor/runtime/early_serial.h"

#include "decompressor/runtime/cmdline_search.h"
#include "decompressor/runtime/early_console.h"
#include "decompressor/runtime/number_parse.h"
#include "decompressor/runtime/port_io.h"
#include "decompressor/runtime/string_routines.h"

// Chooses a serial port and rate from the command line and programs the UART, after which console
// output reaches it. The "earlyprintk" option is tried first, and "console" is consulted only if
// no serial base is set. Both roads end in serial_port_setup, which records the base that the
// console checks before sending.
const u16 ttys_port_table[2] = {0x3f8, 0x2f8};

namespace {

// The hook takes the value first and the port second.
void uart_write(int port, u16 reg, u8 value) { port_io_hooks.write_byte(value, (u16)(port + reg)); }
u8 uart_read(int port, u16 reg) { return port_io_hooks.read_byte((u16)(port + reg)); }

bool starts_with(const char *s, const char *prefix) { return !strncmp(s, prefix, strlen(prefix)); }

// Port and rate from an "earlyprintk" value; no port named leaves it unset.
void setup_from_earlyprintk(void)
{
    // Zeroed, so that a parse that steps past the value's NUL ("ttyS" at the
    // end) reads NUL bytes rather than stale stack contents.
    char arg[32];
    for (char &c : arg)
        c = 0;
    // Zero means an empty value and negative means no such option; neither selects a port.
    if (boot_cmdline_find_option("earlyprintk", arg, sizeof(arg)) <= 0)
        return;

    int pos = 0;
    int port = 0;
    bool check_ttys = true;
    if (starts_with(arg, "serial")) {
        port = EARLY_SERIAL_DEFAULT_PORT;
        if (arg[6] == ',') {
            pos = 7;
            if (arg[7] == '0' && arg[8] == 'x') {
                char *end;
                port = (int)simple_strtoull(arg + 7, &end, 16);
                if (port == 0)
                    port = EARLY_SERIAL_DEFAULT_PORT;
                else
                    pos = (int)(end - arg);
                // An explicit address rules out a ttyS name after it.
                check_ttys = false;
            }
        } else {
            pos = 6;
        }
    } else if (arg[0] == ',') {
        pos = 1;
    }

    // In "serial,ttyS1,115200" pos is 7 here; the digit at 11 selects 0x2f8, pos moves to 12, and
    // the comma is then skipped to reach the rate. Any character other than '1' selects the first
    // port.
    if (check_ttys && starts_with(arg + pos, "ttyS")) {
        port = ttys_port_table[arg[pos + 4] == '1' ? 1 : 0];
        pos += 5;
    }
    if (arg[pos] == ',')
        pos++;

    char *end;
    int baud = (int)simple_strtoull(arg + pos, &end, 0);
    // Covers both a rate of 0 and text with no number, so the divisor calculation never gets a
    // zero from here.
    if (baud == 0 || end == arg + pos)
        baud = EARLY_SERIAL_DEFAULT_BAUD;
    // A value that names no serial port, such as "vga", leaves port at 0 and touches no hardware.
    if (port != 0)
        serial_port_setup(port, baud);
}

// The rate the UART's divisor latch is programmed for.
int probe_baud(int port)
{
    u8 lcr = uart_read(port, UART_REG_LCR);
    // While the latch bit is set, the data and interrupt-enable offsets reach the divisor bytes
    // instead. The saved line control value is put back afterwards, so the UART keeps its
    // settings.
    uart_write(port, UART_REG_LCR, lcr | UART_LCR_DLAB);
    u8 low = uart_read(port, UART_REG_DATA);
    u8 high = uart_read(port, UART_REG_IER);
    uart_write(port, UART_REG_LCR, lcr);
    unsigned divisor = (unsigned)high << 8 | low;
    if (divisor == 0)
        return EARLY_SERIAL_DEFAULT_BAUD;
    return (int)((unsigned)UART_BASE_BAUD / divisor);
}

// "uart8250,io,<port>[,<baud>...]" and "uart,io,<port>[,<baud>...]".
void setup_from_console(void)
{
    char arg[64];
    // The search returns the last "console=" word, so an earlier uart entry is ignored when
    // another console follows it.
    if (boot_cmdline_find_option("console", arg, sizeof(arg)) <= 0)
        return;

    const char *text;
    if (starts_with(arg, "uart8250,io,"))
        text = arg + 12;
    else if (starts_with(arg, "uart,io,"))
        text = arg + 8;
    else
        return;

    char *end;
    int port = (int)simple_strtoull(text, &end, 0);
    if (port == 0)
        return;

    int baud;
    // Without a rate, the one already programmed is kept. It has to be read before
    // serial_port_setup overwrites the divisor.
    if (*end == ',')
        baud = (int)simple_strtoull(end + 1, nullptr, 0);
    else
        baud = probe_baud(port);
    if (baud == 0)
        baud = EARLY_SERIAL_DEFAULT_BAUD;
    serial_port_setup(port, baud);
}

}  // namespace

void serial_port_setup(int port, int baud)
{
    // Eight data bits, no parity, one stop bit. Interrupts and FIFOs are then turned off, since
    // output works by polling, and DTR and RTS are raised.
    uart_write(port, UART_REG_LCR, 0x03);
    uart_write(port, UART_REG_IER, 0);
    uart_write(port, UART_REG_FCR, 0);
    uart_write(port, UART_REG_MCR, 0x03);

    // baud must not be 0; both callers replace a zero with the default.
    int divisor = UART_BASE_BAUD / baud;
    u8 lcr = uart_read(port, UART_REG_LCR);
    uart_write(port, UART_REG_LCR, lcr | UART_LCR_DLAB);
    uart_write(port, UART_REG_DATA, divisor & 0xff);
    uart_write(port, UART_REG_IER, (divisor >> 8) & 0xff);
    // Clearing the latch bit makes offset 0 the transmit register again; otherwise characters
    // would overwrite the divisor.
    uart_write(port, UART_REG_LCR, lcr & ~UART_LCR_DLAB);

    // Set last, because a nonzero base is what turns serial output on.
    early_serial_base = port;
}

void early_console_setup(void)
{
    setup_from_earlyprintk();
    if (early_serial_base != 0)
        return;
    setup_from_console();
}
