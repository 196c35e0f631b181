#!/usr/bin/env python3
"""Boot tests of the paging depth the kernel is entered with, on every road:
the multiboot test loader into the 32-bit and the 64-bit entry (the latter
also with 5-level paging already on), QEMU's own BIOS loader into the
real-mode setup, and OVMF of both widths. `-cpu max` offers 5-level paging
under software emulation, QEMU's default processor does not; "no5lvl" asks
for 4-level paging. The test kernel reports CR4.LA57 ("la57"), a checksum of
the conventional memory the test loader filled ("lowmem"; the switch of the
boot-protocol road borrows 8 KiB of it and must put them back) and its data
selectors against the descriptor table's limit ("segments"; it fails when
one lies beyond).

usage: paging_depth_boot_test.py --list
       paging_depth_boot_test.py --case NAME --image BOOTIMAGE --loader MBLOADER.elf
                                 --handover64 X64.efi --workdir DIR
"""
import os
import sys
import zlib

import bootlib
from bootlib import Failure, check, passed, qemu_command, read_log, run_qemu
import boot_test

CONSOLE = 'console=ttyS0'
LOW_FILL = (0x90000, 0x9f000)   # what the test loader's fill_low covers


def low_fill_crc():
    """CRC-32 of the test loader's pattern, (address * 37 + (address >> 8)) & 0xff."""
    start, end = LOW_FILL
    return zlib.crc32(bytes((a * 37 + (a >> 8)) & 0xff for a in range(start, end)))


def la57(facts, want):
    check(facts.get('la57') == str(want), f'la57={facts.get("la57")}, expected {want}')


def mb_boot(ctx, entry, cmdline, cpu, extra=''):
    """The multiboot test loader into the given entry; returns the report."""
    log = os.path.join(ctx.workdir, 'serial.log')
    append = f'entry={entry} load=0x100000' + (' ' + extra if extra else '')
    if cmdline is not None:
        append += ' -- ' + cmdline
    cmd = qemu_command(log) + ['-kernel', ctx.loader, '-initrd', ctx.image, '-append', append]
    if cpu:
        cmd += ['-cpu', cpu]
    status, text = run_qemu(cmd, log, timeout=90)
    return passed(status, text, with_log=True), text


def loader_road(entry, cmdline, cpu, want, five_level=False):
    """The loader fills the low memory first; it must read the same in the
    kernel, whether or not a switch borrowed part of it."""
    def run(ctx):
        extra = 'fill_low' + (' paging=5' if five_level else '')
        facts, text = mb_boot(ctx, entry, cmdline, cpu, extra)
        if five_level:
            check('MB paging=5' in text, 'the loader did not enter with 5-level paging')
        la57(facts, want)
        want_low = f'{LOW_FILL[0]:#x},{LOW_FILL[1] - LOW_FILL[0]:#x},{low_fill_crc():#x}'
        check(facts.get('lowmem') == want_low,
              f'low memory {facts.get("lowmem")}, the loader left {want_low}')
        entered = 'paging off' if entry == 32 else '5-level' if five_level else '4-level'
        print(f'  entry{entry} entered with {entered} cpu={cpu} '
              f'cmdline={cmdline!r}: la57={facts.get("la57")} lowmem={facts.get("lowmem")}')
    return run


def tables_in_the_area(five_level, cmdline, want, hierarchy=False):
    """The loader's own tables lie where the switch would borrow its 8 KiB
    (the top-level table at 0x9e000, with 5-level paging the 4-level table
    at 0x9d000; with hierarchy, the 1 GiB-level table just below them too):
    the switch must choose an area that holds none of them."""
    def run(ctx):
        extra = ('low_hierarchy' if hierarchy else 'low_tables') + (' paging=5' if five_level else '')
        facts, _ = mb_boot(ctx, 64, cmdline, 'max', extra)
        la57(facts, want)
        where = ('0x9e000/0x9d000/0x9c000' if five_level else '0x9e000/0x9d000') if hierarchy else \
            '0x9e000/0x9d000'
        print(f'  entry64 {"5-level" if five_level else "4-level"} on tables at {where} '
              f'cmdline={cmdline!r}: la57={facts.get("la57")}')
    return run


def bios_road(cmdline, cpu, want):
    """QEMU's BIOS loader (SeaBIOS) into the real-mode setup."""
    def run(ctx):
        log = os.path.join(ctx.workdir, 'serial.log')
        cmd = qemu_command(log) + ['-kernel', ctx.image, '-append', cmdline]
        if cpu:
            cmd += ['-cpu', cpu]
        status, text = run_qemu(cmd, log, timeout=90)
        facts = passed(status, text, with_log=True)
        la57(facts, want)
        print(f'  BIOS setup cpu={cpu} cmdline={cmdline!r}: la57={facts.get("la57")}')
    return run


def efi_road(width, cmdline, cpu, want):
    """OVMF starts the image from -kernel (cmdline None: no -append)."""
    def run(ctx):
        status, text = boot_test.efi_boot(ctx, width, cmdline, cpu=cpu)
        facts = passed(status, text, with_log=True)
        boot_test.no_stub_errors(text)
        la57(facts, want)
        print(f'  OVMF {width}-bit -kernel cpu={cpu} cmdline={cmdline!r}: la57={facts.get("la57")} '
              f'segments={facts.get("segments")}')
    return run


def efi_handover(cpu, want):
    """The hand-over test loader calls the 64-bit hand-over entry."""
    def run(ctx):
        esp = boot_test.fat_volume(ctx, ctx.handover64, 'BOOTX64.EFI', CONSOLE)
        status, text = boot_test.efi_boot(ctx, 64, esp=esp, cpu=cpu)
        boot_test.loader_reached(text, 'efi64_handover_entry', 'the hand-over loader')
        facts = passed(status, text, with_log=True)
        la57(facts, want)
        print(f'  OVMF 64-bit hand-over cpu={cpu}: la57={facts.get("la57")} segments={facts.get("segments")}')
    return run


CASES = {
    # Boot-protocol road: 5-level paging when offered and not refused; no
    # command line at all counts as "no5lvl".
    'entry32_to_5level': loader_road(32, CONSOLE, 'max', 1),
    'entry32_no5lvl': loader_road(32, CONSOLE + ' no5lvl', 'max', 0),
    'entry64_to_5level': loader_road(64, CONSOLE, 'max', 1),
    'entry64_5level_kept': loader_road(64, CONSOLE, 'max', 1, five_level=True),
    'entry64_5level_to_4level': loader_road(64, CONSOLE + ' no5lvl', 'max', 0, five_level=True),
    'entry64_no_cmdline_4level': loader_road(64, None, 'max', 0),
    'entry64_5level_no_cmdline_to_4level': loader_road(64, None, 'max', 0, five_level=True),
    'entry64_without_la57': loader_road(64, CONSOLE, None, 0),
    'entry64_to_5level_tables_in_area': tables_in_the_area(False, CONSOLE, 1),
    'entry64_to_4level_tables_in_area': tables_in_the_area(True, CONSOLE + ' no5lvl', 0),
    'entry64_to_5level_hierarchy_in_area': tables_in_the_area(False, CONSOLE, 1, hierarchy=True),
    'entry64_to_4level_hierarchy_in_area': tables_in_the_area(True, CONSOLE + ' no5lvl', 0, hierarchy=True),
    'bios_to_5level': bios_road(CONSOLE, 'max', 1),
    'bios_no5lvl': bios_road(CONSOLE + ' no5lvl', 'max', 0),
    'bios_without_la57': bios_road(CONSOLE, None, 0),
    # EFI: OVMF runs in 4-level paging; no command line means 5-level.
    'uefi64_to_5level': efi_road(64, CONSOLE, 'max', 1),
    'uefi64_no5lvl': efi_road(64, CONSOLE + ' no5lvl', 'max', 0),
    'uefi64_no_cmdline_5level': efi_road(64, None, 'max', 1),
    'uefi64_without_la57': efi_road(64, CONSOLE, None, 0),
    'uefi64_handover_to_5level': efi_handover('max', 1),
    # 32-bit firmware: no trampoline, the kernel always gets 4-level paging.
    'uefi32_stays_4level': efi_road(32, CONSOLE, 'max', 0),
}


def main():
    return bootlib.case_main(CASES, ('image', 'loader', 'handover64'), label='paging-depth boot test')


if __name__ == '__main__':
    sys.exit(main())
