#!/usr/bin/env python3
"""Checks of the linked real-mode setup program: the real-mode entry lies
at 0x26c, the start-up code that runs before the signature check lies in
the first setup sector, the zero-initialised area ends by the heap start,
and the link needs no helper of the compiler's run-time library.

usage: setup_layout_check.py SETUP.elf
"""
import subprocess
import sys

from bootlib import symbols

SETUP_END = 0x5a20
FIRST_SECTOR_END = 0x400
SETUP_AREA_LIMIT = 0x5000


def main():
    elf = sys.argv[1]
    syms = symbols(elf)
    errors = []
    if syms.get('realmode_start', (None,))[0] != 0x26c:
        errors.append(f'realmode_start at {syms.get("realmode_start")}, not 0x26c')
    for name in ('realmode_start', 'realmode_stack_top', 'realmode_halt', 'no_signature'):
        addr = syms.get(name, (None,))[0]
        if addr is None or addr >= FIRST_SECTOR_END:
            errors.append(f'{name} at {addr} is not in the first setup sector')
    end = syms.get('_end', (None,))[0]
    if end is None or end > SETUP_END:
        errors.append(f'_end {end} lies past SETUP_END {SETUP_END:#x}')
    sig = syms.get('setup_signature', (None,))[0]
    if sig is None or sig + 4 > SETUP_AREA_LIMIT:
        errors.append(f'setup_signature at {sig}: the setup area is limited to {SETUP_AREA_LIMIT:#x}')
    helpers = [n for n in syms if n.startswith(('__udivdi3', '__divdi3', '__umoddi3', '__moddi3'))]
    if helpers:
        errors.append('64-bit division helpers linked: ' + ', '.join(helpers))
    # symbols() keeps only defined symbols; nm -u lists the others.
    out = subprocess.run(['nm', '-u', elf], check=True, capture_output=True, text=True).stdout
    undefined = [p[1] for p in (line.split() for line in out.splitlines()) if p[0] == 'U']
    if undefined:
        errors.append('undefined symbols: ' + ', '.join(undefined))
    for e in errors:
        print('FAIL', e)
    if not errors:
        print(f'PASS setup layout: _end {end:#x}, setup_signature {sig:#x}')
    return 1 if errors else 0


if __name__ == '__main__':
    sys.exit(main())
