#!/usr/bin/env python3
"""Boot tests of unaccepted memory: OVMF publishes no unaccepted-memory
table, so the stub creates none and the kernel finds none; the multiboot test
loader makes up a firmware record with such a table for the boot-protocol
road: all bits clear boots (the table handed on unchanged), bits set over
the destination stop with the unknown-platform message (this machine is
neither a TDX nor an SNP guest), and a table of version 2 stops with the
unknown-version message.

usage: unaccepted_boot_test.py --list
       unaccepted_boot_test.py --case NAME --image BOOTIMAGE --loader MBLOADER.elf --workdir DIR
"""
import re
import sys

import bootlib
from bootlib import Failure, check, passed
import boot_test
from boot_test import HALTED, SERIAL, boot, efi_boot, no_stub_errors, read

# The loader's table: version, 2 MiB units from 0, 256 bytes: 2048 units, 4 GiB.
TABLE_CLEAR = '0x1,0x200000,0x0,0x100,0x0'


def uefi64_no_table(ctx):
    status, text = efi_boot(ctx, 64, 'console=ttyS0')
    facts = passed(status, text)
    no_stub_errors(text)
    check(facts.get('efi') == 'EL64', f'efi_info says {facts.get("efi")}')
    check(facts.get('unaccepted') == 'none', f'an unaccepted-memory table appeared: {facts.get("unaccepted")}')
    print(f'  OVMF 64-bit: TK unaccepted={facts.get("unaccepted")}')


def bits_clear_boots(ctx):
    status, text = boot(ctx, 64, 0x100000, SERIAL, extra='unaccepted=1')
    facts = passed(status, text)
    check(facts.get('efi') == 'EL64', f'efi_info says {facts.get("efi")}')
    check(facts.get('unaccepted') == TABLE_CLEAR,
          f'table handed on as {facts.get("unaccepted")}, expected {TABLE_CLEAR}')
    print(f'  boot-protocol road, made-up table: TK unaccepted={facts.get("unaccepted")} phys={facts.get("phys")}')


def fatal_stop(extra, message):
    def run(ctx):
        expect = '\n\n' + message + '\n\n' + HALTED
        status, text = boot(ctx, 64, 0x100000, SERIAL, extra=extra,
                            stop_on=re.escape(HALTED), settle=1.5, timeout=60)
        check(status is None, f'QEMU ended (status {status}) instead of halting')
        check(expect in text, f'no exact fatal message {expect!r}')
        check(text.endswith(expect), 'output after the fatal message')
        check('TK begin' not in text, 'the kernel ran')
        print(f'  {extra}: {message.strip()!r} then {HALTED.strip()!r}')
    return run


CASES = {
    'uefi64_no_unaccepted_table': uefi64_no_table,
    'unaccepted_bits_clear_boots': bits_clear_boots,
    'unaccepted_bits_set_unknown_platform':
        fatal_stop('unaccepted=1 unaccepted_set', 'Cannot accept memory: unknown platform\n'),
    'unaccepted_version_2_unknown_version':
        fatal_stop('unaccepted=2', 'Unknown version of unaccepted memory table\n'),
}


def main():
    return bootlib.case_main(CASES, ('image', 'loader'))


if __name__ == '__main__':
    sys.exit(main())
