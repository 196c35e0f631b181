#!/usr/bin/env python3
"""Boot tests of the memory the image works in: a machine too small for the
image stops with one clear message on the BIOS road (in the real-mode setup
when the boot-protocol window itself is missing, in the extraction driver
when the kernel's destination is), the initial RAM disk is never written
over (the setup program refuses one in the window, the extraction driver
one in the destination), and on 32-bit UEFI the mixed-mode phase runs on
page tables inside the image's own pages even when a hand-over loader
placed the image below 16 MiB.

usage: memory_boot_test.py --list
       memory_boot_test.py --case NAME --image BOOTIMAGE --handover32 IA32.efi
                           --workdir DIR
"""
import os
import re
import struct
import subprocess
import sys

import bootlib
from bootlib import Failure, check, qemu_command, read_log, run_qemu
import boot_test

SERIAL = 'earlyprintk=serial,ttyS0,115200 console=ttyS0'
MiB = 1 << 20
HALTED = ' -- System halted'
OUTPUT_FLOOR = 16 * MiB
SETUP_NO_RAM = 'Too little RAM to boot\n'
SETUP_INITRD = 'The initrd overlaps the kernel\n'
NOT_RAM = 'Destination is not in RAM (too little memory for the kernel)'
OVER_INITRD = 'Destination overlaps the initrd'
INVALID_PHYS = '\n\nInvalid physical address chosen!\n\n\n'
NO_SLOT = '\n\nPhysical KASLR disabled: no suitable memory region!\n\n'
NOKASLR = "\n\nKASLR disabled: 'nokaslr' on cmdline.\n\n"
EFI_LOADER_CODE, EFI_LOADER_DATA = 1, 2


def image_init_size(ctx):
    """init_size as the image's own setup header holds it."""
    with open(ctx.image, 'rb') as f:
        data = f.read(0x300)
    return struct.unpack_from('<I', data, 0x260)[0]


def bios_boot(ctx, memory, cmdline=SERIAL, initrd=None, stop_on=None):
    """QEMU's own loader (SeaBIOS) on a machine of `memory` MiB."""
    log = os.path.join(ctx.workdir, 'serial.log')
    cmd = qemu_command(log, memory=memory) + ['-kernel', ctx.image, '-append', cmdline]
    if initrd:
        cmd += ['-initrd', initrd]
    return run_qemu(cmd, log, stop_on, timeout=90, settle=1.0)


def halted_with(status, text, ending):
    check(status is None, f'QEMU ended (status {status}) instead of halting:\n{text}')
    check(text.endswith(ending), f'the log does not end in {ending!r}:\n{text}')
    check('TK begin' not in text, 'the kernel ran')


def setup_stops(memory):
    """Too little RAM for the window the 32-bit entry builds its page tables
    in: the setup program says so and halts before protected mode."""
    def run(ctx):
        status, text = bios_boot(ctx, memory, stop_on=re.escape(SETUP_NO_RAM))
        halted_with(status, text, SETUP_NO_RAM)
        check('Probing EDD' not in text, 'the setup program went on past the memory check')
        print(f'  -m {memory}: {SETUP_NO_RAM.strip()}')
    return run


def extraction_stops(ctx):
    """Room for the image but not for the kernel's destination above it: the
    randomisation finds no slot, and the destination it keeps is refused."""
    want = '\n\n' + NOT_RAM + '\n\n' + HALTED
    status, text = bios_boot(ctx, 27, stop_on=re.escape(HALTED))
    halted_with(status, text, want)
    check(INVALID_PHYS in text and NO_SLOT in text, 'the randomisation did not report that it found no slot')
    print('  -m 27: ' + NOT_RAM + HALTED)


def just_enough(ctx):
    """A machine just big enough for the destination at 16 MiB: no slot for
    randomisation, the kernel at 16 MiB, and the boot goes on."""
    status, text = bios_boot(ctx, 30)
    facts = bootlib.passed(status, text, with_log=True)
    check(NO_SLOT in text, 'the randomisation found a slot on a 30 MiB machine')
    check(int(facts['phys'], 16) == OUTPUT_FLOOR, f'kernel at {facts["phys"]}, expected 16 MiB')


def random_initrd(ctx, size):
    path = os.path.join(ctx.workdir, 'initrd.img')
    with open(path, 'wb') as f:
        f.write(os.urandom(size))
    return path


def initrd_in_the_window(ctx):
    """A 40 MiB initrd on a 64 MiB machine: QEMU's loader puts it at the top
    of RAM, inside the window the boot-protocol entries work in (their page
    tables and the image copy lie at its top). The setup program stops
    before anything of it is overwritten."""
    init_size = image_init_size(ctx)
    initrd = random_initrd(ctx, 40 * MiB)
    status, text = bios_boot(ctx, 64, initrd=initrd, stop_on=re.escape(SETUP_INITRD))
    halted_with(status, text, SETUP_INITRD)
    check('Probing EDD' not in text, 'the setup program went on past the memory check')
    # Where QEMU put it: at the top of RAM below the ACPI tables, so inside
    # [16 MiB, 16 MiB + init_size).
    check(64 * MiB - 40 * MiB - MiB < OUTPUT_FLOOR + init_size, 'the initrd would not reach into the window')
    print('  -m 64 -initrd (40 MiB): ' + SETUP_INITRD.strip())


def initrd_in_the_destination(cmdline, warnings):
    """A 2 MiB initrd on a 30 MiB machine lies above the window but inside
    the destination at 16 MiB, the only place left for the kernel (or the
    one "nokaslr" keeps): the extraction driver stops instead of unpacking
    over it."""
    def run(ctx):
        initrd = random_initrd(ctx, 2 * MiB)
        want = '\n\n' + OVER_INITRD + '\n\n' + HALTED
        status, text = bios_boot(ctx, 30, cmdline, initrd=initrd, stop_on=re.escape(HALTED))
        halted_with(status, text, want)
        for w in warnings:
            check(w in text, f'no warning {w!r}')
        print(f'  -m 30 -initrd (2 MiB) -append "{cmdline}": ' + OVER_INITRD + HALTED)
    return run


def mixed_mode_below_16m(ctx):
    """32-bit OVMF; the hand-over test loader places the image below 16 MiB
    in just the pages it spans. The page tables that the 32-bit start-up
    code builds, on which the whole mixed-mode phase and the kernel's entry
    run, lie inside those pages: memory the loader took from the firmware."""
    esp = boot_test.fat_volume(ctx, ctx.handover32, 'BOOTIA32.EFI', 'console=ttyS0 tk=low')
    limit = os.path.join(ctx.workdir, 'load_below')
    with open(limit, 'w') as f:
        f.write(f'{OUTPUT_FLOOR - 1:#x}\n')
    subprocess.run(['mcopy', '-i', esp, limit, '::/load_below'], check=True)
    status, text = boot_test.efi_boot(ctx, 32, esp=esp)
    boot_test.loader_reached(text, 'efi32_handover_entry', 'the hand-over loader')
    facts = bootlib.passed(status, text, with_log=True)
    load = int(re.search(r'^HO: load=(\S+)$', text, re.M).group(1), 16)
    room = int(re.search(r'^HO: room=(\S+)$', text, re.M).group(1), 16)
    check(load + room <= OUTPUT_FLOOR, f'image at {load:#x}+{room:#x}, not below 16 MiB')
    cr3 = int(facts['cr3'], 16)
    check(load <= cr3 < load + room,
          f'page tables at {cr3:#x}, outside the image\'s pages [{load:#x}, {load + room:#x})')
    holder = [d for d in boot_test.efi_map(facts) if d[1] <= cr3 < d[1] + d[2] * 4096]
    check(holder and holder[0][0] in (EFI_LOADER_CODE, EFI_LOADER_DATA),
          f'the EFI map does not show the page tables at {cr3:#x} as allocated: {holder}')
    print(f'  OVMF 32-bit, image at {load:#x} (+{room:#x}): cr3={cr3:#x}, EFI type {holder[0][0]}')


CASES = {
    'bios_16m_stops_in_setup': setup_stops(16),
    'bios_24m_stops_in_setup': setup_stops(24),
    'bios_26m_stops_in_setup': setup_stops(26),
    'bios_27m_destination_not_ram': extraction_stops,
    'bios_30m_just_enough': just_enough,
    'bios_initrd_in_the_window': initrd_in_the_window,
    'bios_initrd_in_the_destination': initrd_in_the_destination(SERIAL, [INVALID_PHYS, NO_SLOT]),
    'bios_initrd_in_the_destination_nokaslr': initrd_in_the_destination(SERIAL + ' nokaslr', [NOKASLR]),
    'uefi32_handover_below_16m': mixed_mode_below_16m,
}


def main():
    return bootlib.case_main(CASES, ('image', 'handover32'))


if __name__ == '__main__':
    sys.exit(main())
