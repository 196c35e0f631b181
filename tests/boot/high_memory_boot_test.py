#!/usr/bin/env python3
"""Boots with memory above 4 GiB, the kernel placed there: 6 GiB of RAM
(q35 keeps 2 GiB below 4 GiB and puts the other 4 GiB above it) and
"memmap=2032M$16M" (the RAM from 16 MiB to 2 GiB reserved), which leaves
the randomisation no slot below 4 GiB.

  bios_above_4g     the BIOS road: QEMU's loader, the setup program, the
                    32-bit and the 64-bit entry, the extraction
  entry64_above_4g  the test loader enters the 64-bit entry on its own
                    4 GiB identity map: the destination is reached through
                    the page-fault handler alone
  uefi64_above_4g   64-bit OVMF, the hand-over test loader, which takes
                    every free range below 4 GiB of 4 MiB or more before
                    the hand-over: the EFI stub's random slot lies above
                    4 GiB
  uefi32_below_4g   32-bit OVMF with the same 6 GiB: the firmware's map
                    holds memory above 4 GiB, and the stub keeps the kernel
                    and its blocks below 4 GiB

usage: high_memory_boot_test.py --list
       high_memory_boot_test.py --case NAME --image BOOTIMAGE --loader MBLOADER.elf
                                --handover64 X64.efi --workdir DIR
"""
import os
import re
import subprocess
import sys
import types

import bootlib
from bootlib import Failure, check, passed, qemu_command, run_qemu

GiB = 1 << 30
MEMORY_MIB = 6 * 1024
RESERVE_LOW = 'memmap=2032M$16M'


def check_above_4g(facts, cmdline):
    check(facts.get('cmdline') == cmdline, f'cmdline {facts.get("cmdline")!r}, expected {cmdline!r}')
    phys = int(facts.get('phys', '0'), 16)
    check(phys >= 4 * GiB, f'the kernel runs at {phys:#x}, not above 4 GiB')
    check(phys % (2 << 20) == 0, f'the kernel at {phys:#x} is not 2 MiB-aligned')


def case_bios_above_4g(a):
    log = os.path.join(a.workdir, 'serial.log')
    cmdline = f'console=ttyS0 {RESERVE_LOW}'
    cmd = qemu_command(log, memory=MEMORY_MIB) + ['-kernel', a.image, '-append', cmdline]
    status, text = run_qemu(cmd, log, timeout=150)
    check_above_4g(passed(status, text, with_log=True), cmdline)


def case_entry64_above_4g(a):
    log = os.path.join(a.workdir, 'serial.log')
    cmdline = f'console=ttyS0 {RESERVE_LOW}'
    cmd = qemu_command(log, memory=MEMORY_MIB) + [
        '-kernel', a.loader, '-initrd', a.image, '-append', f'entry=64 load=0x1000000 -- {cmdline}']
    status, text = run_qemu(cmd, log, timeout=150)
    check(re.search(r'^MB load=0x1000000 entry=64 ', text, re.M), 'the test loader did not report:\n' + text)
    check_above_4g(passed(status, text, with_log=True), cmdline)


def case_uefi64_above_4g(a):
    import boot_test  # the OVMF recipe and the FAT volume of the UEFI boot tests
    ctx = types.SimpleNamespace(workdir=a.workdir, image=a.image)
    cmdline = 'console=ttyS0'
    esp = boot_test.fat_volume(ctx, a.handover64, 'BOOTX64.EFI', cmdline)
    fill = os.path.join(a.workdir, 'fill_low')
    with open(fill, 'w') as f:
        f.write('yes\n')
    subprocess.run(['mcopy', '-i', esp, fill, '::/fill_low'], check=True)
    status, text = boot_test.efi_boot(ctx, 64, esp=esp, memory=MEMORY_MIB, timeout=240)
    m = re.search(r'^HO: filled_below_4g=(0x[0-9a-f]+)$', text, re.M)
    check(m and int(m.group(1), 16) > 0, 'the hand-over loader took no memory below 4 GiB:\n' + text)
    check('HO: calling efi64_handover_entry' in text, 'the hand-over loader did not reach the entry')
    check_above_4g(passed(status, text, with_log=True), cmdline)


def case_uefi32_below_4g(a):
    import boot_test
    ctx = types.SimpleNamespace(workdir=a.workdir, image=a.image)
    cmdline = 'console=ttyS0'
    status, text = boot_test.efi_boot(ctx, 32, cmdline=cmdline, memory=MEMORY_MIB, timeout=240)
    facts = passed(status, text, with_log=True)
    check(facts.get('efi') == 'EL32', f'efi_info says {facts.get("efi")}, expected EL32')
    ram_above = [m for m in re.finditer(r'^TK e820\.0x[0-9a-f]+=(0x[0-9a-f]+),(0x[0-9a-f]+),0x1$', text, re.M)
                 if int(m.group(1), 16) + int(m.group(2), 16) > 4 * GiB]
    check(ram_above, 'the memory table shows no RAM above 4 GiB')
    phys = int(facts.get('phys', '0'), 16)
    check(0 < phys < 4 * GiB, f'the kernel runs at {phys:#x}, not below 4 GiB')
    check(int(facts.get('boot_params', '0'), 16) < 4 * GiB,
          f'boot_params {facts.get("boot_params")} lies above 4 GiB')


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith('case_')}


def main():
    return bootlib.case_main(CASES, ('image', 'loader', 'handover64'), fresh_workdir=True)


if __name__ == '__main__':
    sys.exit(main())
