#!/usr/bin/env python3
"""The stub's formatter makes its digits without division instructions:
fails when any given image object holds a DIV or IDIV.

usage: no_division_check.py OBJECT...
"""
import re
import subprocess
import sys

DIVISION = re.compile(r'\t(i?div)[bwlq]?\s')


def main():
    bad = []
    for path in sys.argv[1:]:
        out = subprocess.run(['objdump', '-d', '--no-show-raw-insn', path], capture_output=True,
                             text=True, check=True).stdout
        func = '?'
        for line in out.splitlines():
            m = re.match(r'^[0-9a-f]+ <(.*)>:$', line)
            if m:
                func = m.group(1)
            elif DIVISION.search(line):
                bad.append(f'{path}: {func}: {line.strip()}')
    for b in bad:
        print('division instruction: ' + b, file=sys.stderr)
    print(f'checked {len(sys.argv) - 1} objects')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
