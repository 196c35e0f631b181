#!/usr/bin/env python3
"""Processor state at the image's entries, seen from outside:

  code32_start_state  the BIOS road stopped through QEMU's gdb stub at the
                      first instruction of the 32-bit entry: the setup
                      program's hand-over state (registers, selectors and
                      their descriptors, GDT and IDT, CR0, A20, the 8259
                      masks) compared with what the boot protocol promises
  entry64_dirty_state the test loader enters the 64-bit entry with CR4 bits
                      (DE, TSD, PGE, OSFXSR) and RFLAGS bits (AC, ID) that
                      the entry must clear; the test kernel reports what
                      reached it

usage: entry_state_boot_test.py --list
       entry_state_boot_test.py --case NAME --image BOOTIMAGE --loader MBLOADER.elf
                                --workdir DIR
"""
import os
import re
import socket
import subprocess
import sys

import bootlib
from bootlib import Failure, check, passed, qemu_command, run_qemu

CODE32_START = 0x100000
# The setup program's descriptors; LTR has marked the task state segment's
# (type 9, available) busy (type 0xb) by the time code32_start runs.
SETUP_GDT = {0x10: 0x00cf9b000000ffff, 0x18: 0x00cf93000000ffff, 0x20: 0x0000890010000067 | 2 << 40}
DIRTY_CR4 = 0x28c                    # DE | TSD | PGE | OSFXSR
DIRTY_RFLAGS = (1 << 18) | (1 << 21)  # AC | ID

# Runs inside gdb: stops at code32_start and prints QEMU's view of the
# processor, the interrupt controllers and the memory the checks need.
GDB_SCRIPT = r'''
import gdb, re
def mon(c):
    print('=== ' + c)
    print(gdb.execute('monitor ' + c, to_string=True))
gdb.execute('set confirm off')
gdb.execute('set pagination off')
gdb.execute('target remote 127.0.0.1:%(port)d')
gdb.execute('hbreak *%(entry)#x')
gdb.execute('continue')
regs = gdb.execute('monitor info registers', to_string=True)
print('=== info registers')
print(regs)
mon('info pic')
mon('xp /1wx $esi+0x202')
gdt = re.search(r'GDT=\s*([0-9a-f]+)', regs)
if gdt:
    mon('xp /10wx %%#x' %% int(gdt.group(1), 16))
print('=== end')
gdb.execute('kill')
'''


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def sections(out):
    """gdb's output cut at the "=== name" lines: {name: text}."""
    parts = {}
    for m in re.finditer(r'^=== ([^\n]*)\n(.*?)(?=^=== |\Z)', out, re.M | re.S):
        parts[m.group(1)] = m.group(2)
    return parts


def reg(text, name):
    m = re.search(r'\b' + re.escape(name) + r'\s*=([0-9a-f]+)', text)
    check(m, f'no {name} in QEMU\'s register dump')
    return int(m.group(1), 16)


def segment(text, name):
    """selector, base, limit, flags of a segment register line."""
    m = re.search(r'^' + re.escape(name) + r'\s*=([0-9a-f]{4}) ([0-9a-f]+) ([0-9a-f]+) ([0-9a-f]+)',
                  text, re.M)
    check(m, f'no {name} line in QEMU\'s register dump')
    return tuple(int(g, 16) for g in m.groups())


def case_code32_start_state(a):
    log = os.path.join(a.workdir, 'serial.log')
    port = free_port()
    script = os.path.join(a.workdir, 'stop_at_code32_start.py')
    with open(script, 'w') as f:
        f.write(GDB_SCRIPT % {'port': port, 'entry': CODE32_START})
    cmd = qemu_command(log) + ['-kernel', a.image, '-append', 'console=ttyS0', '-S',
                               '-gdb', f'tcp:127.0.0.1:{port}']
    qemu = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        r = subprocess.run(['gdb', '-nx', '-batch', '-x', script], capture_output=True, text=True,
                           timeout=150)
    finally:
        if qemu.poll() is None:
            qemu.kill()
        qemu.wait()
    s = sections(r.stdout)
    check('end' in s, f'gdb did not reach code32_start:\n{r.stdout}\n{r.stderr}')
    regs = s['info registers']
    problems = []

    def want(what, got, expected):
        if got != expected:
            problems.append(f'{what} = {got:#x}, expected {expected:#x}')

    want('EIP', reg(regs, 'EIP'), CODE32_START)
    want('EAX (code32_start)', reg(regs, 'EAX'), CODE32_START)
    for name in ('EBX', 'ECX', 'EDX', 'EBP', 'EDI'):
        want(name, reg(regs, name), 0)
    esp = reg(regs, 'ESP')
    if not 0 < esp < 0xa0000:
        problems.append(f'ESP = {esp:#x}: not a stack in the setup program\'s low memory')
    hdrs = re.search(r':\s*0x([0-9a-f]+)', s['xp /1wx $esi+0x202'])
    want('the word at ESI + 0x202 (boot_params.hdr.header)', int(hdrs.group(1), 16) if hdrs else 0,
         0x53726448)
    efl = reg(regs, 'EFL')
    want('EFLAGS.IF', (efl >> 9) & 1, 0)
    cr0 = reg(regs, 'CR0')
    want('CR0.PE', cr0 & 1, 1)
    want('CR0.PG', cr0 >> 31, 0)
    want('A20', reg(regs, 'A20'), 1)
    want('CPL', reg(regs, 'CPL'), 0)

    gdt = re.search(r'^GDT=\s*([0-9a-f]+) ([0-9a-f]+)', regs, re.M)
    idt = re.search(r'^IDT=\s*([0-9a-f]+) ([0-9a-f]+)', regs, re.M)
    check(gdt and idt, 'no GDT or IDT line in QEMU\'s register dump')
    want('GDT limit', int(gdt.group(2), 16), 0x27)
    want('IDT base', int(idt.group(1), 16), 0)
    want('IDT limit', int(idt.group(2), 16), 0)
    words = [int(w, 16) for w in re.findall(r'0x([0-9a-f]{8})', s.get(f'xp /10wx {int(gdt.group(1), 16):#x}', ''))]
    check(len(words) == 10, 'the GDT could not be read')
    for sel, desc in SETUP_GDT.items():
        want(f'GDT descriptor {sel:#x}', words[sel // 4] | words[sel // 4 + 1] << 32, desc)

    cs = segment(regs, 'CS')
    want('CS', cs[0], 0x10)
    want('CS base', cs[1], 0)
    want('CS limit', cs[2], 0xffffffff)
    for name in ('DS', 'ES', 'FS', 'GS', 'SS'):
        sel, base, limit, _ = segment(regs, name)
        want(name, sel, 0x18)
        want(f'{name} base', base, 0)
        want(f'{name} limit', limit, 0xffffffff)
    want('TR', segment(regs, 'TR')[0], 0x20)
    want('LDTR', segment(regs, 'LDT')[0], 0)

    masks = dict(re.findall(r'^(pic[01]): .*?imr=([0-9a-f]+)', s['info pic'], re.M))
    check(set(masks) == {'pic0', 'pic1'}, 'QEMU shows no 8259 masks')
    want('primary 8259 mask', int(masks['pic0'], 16), 0xfb)
    want('secondary 8259 mask', int(masks['pic1'], 16), 0xff)
    check(not problems, 'at code32_start: ' + '; '.join(problems))


def case_entry64_dirty_state(a):
    log = os.path.join(a.workdir, 'serial.log')
    cmd = qemu_command(log) + ['-kernel', a.loader, '-initrd', a.image,
                               '-append', 'entry=64 load=0x1000000 dirty -- console=ttyS0']
    status, text = run_qemu(cmd, log, timeout=120)
    check(re.search(r'^MB load=0x1000000 entry=64 ', text, re.M), 'the test loader did not report:\n' + text)
    facts = passed(status, text, with_log=True)
    check('entry.rflags' in facts and 'cr4' in facts, 'the report has no entry.rflags or cr4')
    rflags, cr4 = int(facts['entry.rflags'], 16), int(facts['cr4'], 16)
    check(not rflags & DIRTY_RFLAGS, f'RFLAGS {rflags:#x} at the kernel still hold the loader\'s AC or ID')
    check(not cr4 & DIRTY_CR4, f'CR4 {cr4:#x} at the kernel still holds the loader\'s DE, TSD, PGE or OSFXSR')


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith('case_')}


def main():
    return bootlib.case_main(CASES, ('image', 'loader'), fresh_workdir=True)


if __name__ == '__main__':
    sys.exit(main())
