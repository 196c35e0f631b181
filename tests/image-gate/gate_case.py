#!/usr/bin/env python3
"""Compiles one source with the image-64 flags, optionally links it, runs the
image gate over the result and checks the verdict.

usage: gate_case.py --gate GATE --cxx CXX --source SRC
                    --mode object|linked|partial|link-refused --expect accept|reject
                    [--finding REGEX] [--extra-objects "OBJ;OBJ..."] -- FLAGS...
linked: the object is linked like the image's gate link, except that
unresolved symbols are let through (--unresolved-symbols=ignore-all), so the
gate must find them itself. partial: a relocatable link (ld -r) handed to the
gate as a linked file. link-refused: the image's gate link itself (no
leniency) must fail.
"""
import argparse
import re
import subprocess
import sys
import tempfile
import os


def main():
    argv = sys.argv[1:]
    flags = []
    if '--' in argv:
        i = argv.index('--')
        argv, flags = argv[:i], argv[i + 1:]
    p = argparse.ArgumentParser()
    p.add_argument('--gate', required=True)
    p.add_argument('--cxx', required=True)
    p.add_argument('--source', required=True)
    p.add_argument('--mode', choices=['object', 'linked', 'partial', 'link-refused'], required=True)
    p.add_argument('--expect', choices=['accept', 'reject'], required=True)
    p.add_argument('--finding')
    p.add_argument('--extra-objects', default='')
    args = p.parse_args(argv)
    extra = [o for o in args.extra_objects.split(';') if o]
    link = ['ld', '-pie', '--no-dynamic-linker', '-z', 'noexecstack', '-e', '0']

    with tempfile.TemporaryDirectory() as tmp:
        obj = os.path.join(tmp, 'case.o')
        subprocess.run([args.cxx, *flags, '-c', args.source, '-o', obj], check=True)
        gate = [sys.executable, args.gate]
        elf = os.path.join(tmp, 'case.elf')
        if args.mode == 'link-refused':
            r = subprocess.run([*link, '-o', elf, obj, *extra], capture_output=True, text=True)
            sys.stdout.write(r.stderr)
            if r.returncode == 0:
                print('FAIL: the image link accepted a planted violation')
                return 1
            if args.finding and not re.search(args.finding, r.stderr):
                print(f'FAIL: the link failed, but not for "{args.finding}"')
                return 1
            return 0
        if args.mode == 'object':
            gate += ['--objects', obj, *extra]
        elif args.mode == 'partial':
            subprocess.run(['ld', '-r', '-o', elf, obj, *extra], check=True)
            gate += ['--linked', elf]
        else:
            subprocess.run([*link, '--unresolved-symbols=ignore-all', '-o', elf, obj, *extra],
                           check=True)
            gate += ['--linked', elf]
        result = subprocess.run(gate, capture_output=True, text=True)
    sys.stdout.write(result.stderr)
    if args.expect == 'accept':
        if result.returncode != 0:
            print('FAIL: the gate rejected a clean object')
            return 1
        return 0
    if result.returncode == 0:
        print('FAIL: the gate accepted a planted violation')
        return 1
    if args.finding and not re.search(args.finding, result.stderr):
        print(f'FAIL: the gate rejected, but not for "{args.finding}"')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
