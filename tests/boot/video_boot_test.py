#!/usr/bin/env python3
"""Boot tests of the setup program's video mode selection under SeaBIOS
(QEMU's -kernel loader turns "vga=..." on the command line into
hdr.vid_mode): text modes with the screen kept across the switch, linear
frame buffers of two VBE cards (-vga std: switchable 8-bit DAC, frame
buffer at 0xfd000000; -vga cirrus: fixed 6-bit DAC), a screen dump of the
pattern the test kernel paints, and the interactive menu driven with keys
sent through QEMU's monitor.

usage: video_boot_test.py --list
       video_boot_test.py --case NAME --image BOOTIMAGE --workdir DIR
"""
import os
import re
import socket
import subprocess
import sys
import time

from bootlib import Failure, check, qemu_command, read_log
import bootlib
from screen_pattern import check_pattern

SERIAL = 'earlyprintk=serial,ttyS0,115200'
FIRST_PROMPT = 'Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n'
ENTRY_PROMPT = 'Enter a video mode or "scan" to scan for additional modes: '
KEY_NAMES = {'\r': 'ret', ' ': 'spc', '\b': 'backspace'}


class Guest:
    """One QEMU run with COM1 in a file and the monitor on a unix socket."""

    def __init__(self, ctx, append, vga='std'):
        self.log = os.path.join(ctx.workdir, 'serial.log')
        self.sock = os.path.join(ctx.workdir, 'monitor.sock')
        if os.path.exists(self.sock):
            os.unlink(self.sock)
        cmd = qemu_command(self.log)
        cmd[cmd.index('-monitor') + 1] = f'unix:{self.sock},server,nowait'
        cmd += ['-vga', vga, '-kernel', ctx.image, '-append', append]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.conn = None

    def text(self):
        return read_log(self.log)

    def wait_for(self, pattern, count=1, timeout=60):
        """Waits until COM1 holds `count` matches of the expression."""
        start = time.time()
        while True:
            text = self.text()
            if len(re.findall(pattern, text)) >= count:
                return text
            if self.proc.poll() is not None:
                raise Failure(f'QEMU ended ({self.proc.returncode}) before {pattern!r}:\n{text}')
            if time.time() - start > timeout:
                raise Failure(f'no {pattern!r} within {timeout} s:\n{text}')
            time.sleep(0.1)

    def wait_exit(self, timeout=60):
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f'QEMU still running after {timeout} s:\n{self.text()}')
        return status, self.text()

    def monitor(self, command):
        """One monitor command; returns its output."""
        if self.conn is None:
            for _ in range(100):
                try:
                    self.conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    self.conn.connect(self.sock)
                    break
                except OSError:
                    self.conn = None
                    time.sleep(0.05)
            check(self.conn is not None, 'monitor socket never opened')
            self.conn.settimeout(10)
            self._read_prompt()
        self.conn.sendall((command + '\n').encode())
        return self._read_prompt()

    def _read_prompt(self):
        data = b''
        while not data.endswith(b'(qemu) '):
            chunk = self.conn.recv(4096)
            check(chunk, 'monitor closed')
            data += chunk
        return data.decode(errors='replace')

    def type(self, keys):
        for k in keys:
            self.monitor('sendkey ' + KEY_NAMES.get(k, k))
            time.sleep(0.05)

    def close(self):
        if self.conn:
            self.conn.close()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def boot(ctx, append, vga='std', timeout=60):
    """A boot without keys: its report, after the kernel's verdict."""
    g = Guest(ctx, append, vga)
    try:
        status, text = g.wait_exit(timeout)
    finally:
        g.close()
    return bootlib.passed(status, text, with_log=True), text


def hex_list(facts, key):
    check(key in facts, f'no "TK {key}=" line')
    return [int(v, 16) for v in facts[key].split(',')] if facts[key] else []


def expect(facts, key, want):
    got = hex_list(facts, key)
    check(got == want, f'{key}: {[hex(v) for v in got]}, expected {[hex(v) for v in want]}')


# --- cases ----------------------------------------------------------------

def case_lfb_std(ctx):
    """vga=0x318 on -vga std: the frame buffer record, and a screen dump of
    the pattern painted through it."""
    g = Guest(ctx, 'vga=0x318 tk.paint tk.hold', 'std')
    try:
        text = g.wait_for(r'TK (PASS|FAIL)', timeout=90)
        check(re.search(r'^TK PASS$', text, re.M), bootlib.fail_line(text))
        facts = bootlib.report(text)
        print('report:', *(f'{k}={facts[k]}' for k in ('video', 'fb', 'fb.colours', 'fb.pm', 'fb.painted')))
        expect(facts, 'video', [0x318])
        # base, width, height, depth, line length, 64 KiB units of memory
        # (16 MiB), image pages, attributes.
        fb = hex_list(facts, 'fb')
        check(fb[:6] == [0xfd000000, 1024, 768, 24, 3072, 0x100], f'fb {facts["fb"]}')
        check(fb[6] >= 1 and fb[7] & 0x99 == 0x99, f'fb pages or attributes {facts["fb"]}')
        expect(facts, 'fb.colours', [8, 16, 8, 8, 8, 0, 0, 0])
        expect(facts, 'fb.painted', [1])
        dump = os.path.join(ctx.workdir, 'screen.ppm')
        if os.path.exists(dump):
            os.unlink(dump)
        g.monitor(f'screendump {dump}')
        check_pattern(dump, 1024, 768)
        print('screendump: 1024x768, every pixel as painted')
    finally:
        g.close()


def case_lfb_cirrus(ctx):
    """The same request on -vga cirrus: its own frame buffer and memory."""
    facts, _ = boot(ctx, 'vga=0x318', 'cirrus')
    print('report:', *(f'{k}={facts[k]}' for k in ('video', 'fb', 'fb.colours', 'fb.pm')))
    fb = hex_list(facts, 'fb')
    check(fb[:5] == [0xfc000000, 1024, 768, 24, 3072], f'fb {facts["fb"]}')
    expect(facts, 'fb.colours', [8, 16, 8, 8, 8, 0, 0, 0])


def case_dac_width(ctx):
    """An 8-bit palette mode: the DAC width is 8 bits where the card can
    switch it (std), 6 where it cannot (cirrus)."""
    for vga, bits in (('std', 8), ('cirrus', 6)):
        facts, _ = boot(ctx, 'vga=0x301', vga)
        print(f'-vga {vga}: fb={facts.get("fb")} fb.colours={facts.get("fb.colours")}')
        fb = hex_list(facts, 'fb')
        check(fb[1:4] == [640, 480, 8], f'-vga {vga}: fb {facts["fb"]}')
        expect(facts, 'fb.colours', [bits, 0, bits, 0, bits, 0, bits, 0])


def case_decimal_number(ctx):
    """vga=791 (0x317, 1024x768 at 16 bits): masks of a 5-6-5 mode."""
    facts, _ = boot(ctx, 'vga=791', 'std')
    print('report:', *(f'{k}={facts[k]}' for k in ('video', 'fb', 'fb.colours')))
    expect(facts, 'video', [0x317])
    fb = hex_list(facts, 'fb')
    check(fb[:5] == [0xfd000000, 1024, 768, 16, 2048], f'fb {facts["fb"]}')
    expect(facts, 'fb.colours', [5, 11, 6, 5, 5, 0, 0, 0])


def text_rows(facts):
    return [facts.get(f'text.row.{i:#x}', None) for i in range(4)]


def case_normal_and_ext(ctx):
    """vga=normal and vga=ext: 80x25 and 80x50, the screen the BIOS left
    (its banner on the first row) kept across the switch."""
    for request, number, lines, points in (('normal', 0xf00, 25, 16), ('ext', 0xf01, 50, 8)):
        facts, _ = boot(ctx, f'vga={request}')
        rows = text_rows(facts)
        print(f'vga={request}: video={facts["video"]} screen.text={facts["screen.text"]} '
              f'text.shown={facts["text.shown"]} rows={rows}')
        expect(facts, 'video', [number])
        text = hex_list(facts, 'screen.text')
        check(text[4:8] == [80, lines, points, 1], f'vga={request}: screen.text {facts["screen.text"]}')
        # The cursor after the switch is a visible one (lines 6-7 or as the
        # BIOS set it): the no-cursor flag stays clear.
        check(text[8] & 1 == 0, f'vga={request}: no-cursor flag set: screen.text {facts["screen.text"]}')
        check(hex_list(facts, 'text.shown')[0] == lines, f'vga={request}: text.shown {facts["text.shown"]}')
        check(rows[0] and rows[0].startswith('SeaBIOS'), f'vga={request}: first row {rows[0]!r}')


def case_position_and_resolution(ctx):
    """A menu position (vga=6: the seventh listed mode, 80x60) and a
    resolution code (vga=0x3250: 80 columns, 50 lines) name listed modes.
    A graphics mode has no resolution code: 1024x768 needs more than 16
    bits."""
    for request, number, lines in (('6', 0xf07, 60), ('0x3250', 0xf01, 50)):
        facts, _ = boot(ctx, f'vga={request}')
        print(f'vga={request}: video={facts["video"]} screen.text={facts["screen.text"]} '
              f'text.shown={facts["text.shown"]}')
        expect(facts, 'video', [number])
        check(hex_list(facts, 'screen.text')[4:6] == [80, lines], f'screen.text {facts["screen.text"]}')
        check(hex_list(facts, 'text.shown')[0] == lines, f'text.shown {facts["text.shown"]}')


def case_no_vga(ctx):
    """-vga none: no adapter answers; the boot goes on with 80x25 recorded."""
    facts, _ = boot(ctx, 'vga=normal', 'none')
    print('report: video', facts['video'], 'screen.text', facts['screen.text'])
    text = hex_list(facts, 'screen.text')
    check(text[4:6] == [80, 25] and text[7] == 0, f'screen.text {facts["screen.text"]}')
    check('text.row.0x0' not in facts, 'text rows read without a VGA')


def case_lines_43(ctx):
    """0x0f02 records 43 lines; whether the screen shows them depends on
    the BIOS's 350-line select; the recalculation bit makes it 43."""
    facts, _ = boot(ctx, 'vga=0x0f02')
    shown = hex_list(facts, 'text.shown')
    check(hex_list(facts, 'screen.text')[5] == 43, f'screen.text {facts["screen.text"]}')
    if shown[0] == 50:
        print('vga=0x0f02: the BIOS ignored the 350-line select: 43 lines recorded, 50 shown '
              f'(text.shown={facts["text.shown"]})')
    else:
        print(f'vga=0x0f02: the BIOS honoured the 350-line select: text.shown={facts["text.shown"]}')
        check(shown[0] == 43, f'text.shown {facts["text.shown"]}')
    facts, _ = boot(ctx, 'vga=0x8f02')
    print(f'vga=0x8f02: video={facts["video"]} text.shown={facts["text.shown"]}')
    expect(facts, 'video', [0x8f02])
    check(hex_list(facts, 'text.shown')[:2] == [43, 344], f'text.shown {facts["text.shown"]}')
    check(hex_list(facts, 'screen.text')[5] == 43, f'screen.text {facts["screen.text"]}')


def menu_guest(ctx):
    g = Guest(ctx, f'vga=ask {SERIAL}')
    g.wait_for(re.escape(FIRST_PROMPT))
    return g


def finish(g, timeout=60):
    status, text = g.wait_exit(timeout)
    return bootlib.passed(status, text, with_log=True), text


def case_menu_text_mode(ctx):
    """vga=ask: ENTER lists the modes, "f01" sets 80x50."""
    g = menu_guest(ctx)
    try:
        g.type('\r')
        text = g.wait_for(re.escape(ENTRY_PROMPT))
        g.type('f01\r')
        facts, text = finish(g)
    finally:
        g.close()
    listing = text[text.index(FIRST_PROMPT) + len(FIRST_PROMPT):text.index(ENTRY_PROMPT)]
    header = listing.split('\n')[0]
    print('listing header:', repr(header), '-', listing.count('\n'), 'lines')
    check(header == 'Mode: Resolution:  Type: ' * 3, f'listing header {header!r}')
    check('0 F00   80x25      VGA   1 F01   80x50      VGA   ' in listing, 'VGA modes not listed')
    check(re.search(r' 318 1024x768x24  VESA  ', listing), '0x318 not listed')
    expect(facts, 'video', [0xf01])
    check(hex_list(facts, 'screen.text')[4:6] == [80, 50], f'screen.text {facts["screen.text"]}')
    print('report: video', facts['video'], 'screen.text', facts['screen.text'])


def case_menu_scan(ctx):
    """"scan" probes the BIOS card and lists again; an empty entry keeps
    the mode."""
    g = menu_guest(ctx)
    try:
        g.type('\r')
        g.wait_for(re.escape(ENTRY_PROMPT))
        g.type('scan\r')
        g.wait_for(re.escape(ENTRY_PROMPT), count=2, timeout=90)
        g.type('\r')
        facts, text = finish(g)
    finally:
        g.close()
    check(text.count('Mode: Resolution:  Type: Mode:') == 2, 'the listing was not shown twice')
    bios = re.findall(r'. 1[0-7][0-9A-F] +\d+x\d+ +BIOS ', text)
    print('after scan:', len(bios), 'BIOS modes listed;', 'report: video', facts['video'])
    expect(facts, 'video', [0xf04])


def case_menu_undefined(ctx):
    """Numbers that name no mode: the message, then the menu again; "gf00"
    is refused, not cut to 0x0f00; a blank then keeps the mode."""
    g = menu_guest(ctx)
    try:
        g.type('\r')
        g.wait_for(re.escape(ENTRY_PROMPT))
        g.type('gf00\r')
        g.wait_for(re.escape('Undefined video mode number: 10f00\n'))
        g.wait_for(re.escape(FIRST_PROMPT), count=2)
        g.type('\r')
        g.wait_for(re.escape(ENTRY_PROMPT), count=2)
        g.type('f08\r')
        g.wait_for(re.escape('Undefined video mode number: f08\n'))
        g.wait_for(re.escape(FIRST_PROMPT), count=3)
        g.type(' ')
        facts, text = finish(g)
    finally:
        g.close()
    print('messages:', re.findall(r'Undefined video mode number: \w+', text), '; report: video', facts['video'])
    expect(facts, 'video', [0xf04])
    check(hex_list(facts, 'screen.text')[5] == 25, f'screen.text {facts["screen.text"]}')


def case_menu_timeout(ctx):
    """No key at the first prompt: after 30 changes of the clock's seconds
    the current mode is kept."""
    g = menu_guest(ctx)
    start = time.time()
    try:
        facts, _ = finish(g, timeout=90)
    finally:
        g.close()
    waited = time.time() - start
    print(f'kept after {waited:.0f} s without a key; report: video', facts['video'])
    expect(facts, 'video', [0xf04])
    check(waited > 20, f'the prompt ended after {waited:.0f} s')


CASES = {
    'lfb_std': case_lfb_std,
    'lfb_cirrus': case_lfb_cirrus,
    'dac_width': case_dac_width,
    'decimal_number': case_decimal_number,
    'normal_and_ext': case_normal_and_ext,
    'position_and_resolution': case_position_and_resolution,
    'no_vga': case_no_vga,
    'lines_43': case_lines_43,
    'menu_text_mode': case_menu_text_mode,
    'menu_scan': case_menu_scan,
    'menu_undefined': case_menu_undefined,
    'menu_timeout': case_menu_timeout,
}


def main():
    return bootlib.case_main(CASES, ('image',))


if __name__ == '__main__':
    sys.exit(main())
