#!/usr/bin/env python3
"""Build gate for image code.

Checks object files and linked ELF files of the image flavours and fails
(exit status 1, one line per finding) when any of them holds something the
image cannot carry: constructor tables, GOT entries, relocations that would
need a load-time fixup, SSE/AVX instructions, or undefined symbols.

usage: image_gate.py [--objdump X] [--readelf X] [--nm X]
                     [--objects OBJ...] [--linked ELF...] [--stamp FILE]
"""
import argparse
import os
import re
import subprocess
import sys

from tool_io import ToolError, failure_reason, write_outputs

CTOR_SECTIONS = re.compile(r'^\.(init_array|fini_array|ctors|dtors|preinit_array)(\.|$)')
GOT_RELOCS = {
    'R_X86_64_GOT32', 'R_X86_64_GOTPCREL', 'R_X86_64_GOTPCRELX',
    'R_X86_64_REX_GOTPCRELX', 'R_X86_64_GOT64', 'R_X86_64_GOTPCREL64',
    'R_X86_64_GOTPLT64', 'R_X86_64_TLSGD', 'R_X86_64_TLSLD',
    'R_X86_64_GOTTPOFF', 'R_386_GOT32', 'R_386_GOT32X', 'R_386_TLS_GD',
}
# Absolute address relocations: a position-independent image would need a
# fixup for each of them at run time.
ABS_RELOCS = {'R_X86_64_64', 'R_X86_64_32', 'R_X86_64_32S', 'R_X86_64_16',
              'R_X86_64_8'}
VECTOR_REG = re.compile(r'%(xmm|ymm|zmm)\d+|%k[0-7]\b|%mm[0-7]\b')
# SSE/MMX instructions that name no vector register.
VECTOR_MNEMONICS = {'ldmxcsr', 'stmxcsr', 'vldmxcsr', 'vstmxcsr', 'movnti', 'emms', 'femms',
                    'maskmovq'}


def run(cmd):
    try:
        done = subprocess.run(cmd, capture_output=True)
    except OSError as e:
        raise ToolError(f'{cmd[0]} cannot be run ({e.strerror})')
    if done.returncode != 0:
        raise ToolError(f'{cmd[0]} failed on {cmd[-1]}: {failure_reason(done.stderr, done.returncode)}')
    return done.stdout.decode(errors='replace')


def check_input(path):
    """An input must be a readable ELF file: the binary tools say less."""
    if os.path.isdir(path):
        raise ToolError(f'{path}: is a directory')
    if os.path.exists(path) and not os.path.isfile(path):
        raise ToolError(f'{path}: is not a regular file')
    try:
        with open(path, 'rb') as f:
            magic = f.read(4)
    except OSError as e:
        raise ToolError(f'{path}: cannot be read ({e.strerror})')
    if magic != b'\x7fELF':
        raise ToolError(f'{path}: not an ELF file')


def sections(readelf, path):
    out = run([readelf, '-S', '-W', path])
    result = []
    for line in out.splitlines():
        m = re.match(r'\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+\S+\s*(\S*)', line)
        if m:
            result.append({'name': m.group(1), 'type': m.group(2),
                           'size': int(m.group(5), 16), 'flags': m.group(6)})
    return result


def relocations(readelf, path):
    """Yields (section the relocations apply to, relocation type, symbol)."""
    out = run([readelf, '-r', '-W', path])
    target = None
    for line in out.splitlines():
        m = re.match(r"Relocation section '\.rela?(\S*)'", line)
        if m:
            target = m.group(1)
            continue
        fields = line.split()
        if len(fields) >= 3 and re.match(r'^[0-9a-f]+$', fields[0]) and fields[2].startswith('R_'):
            yield target, fields[2], fields[4] if len(fields) > 4 else ''


def check_object(args, path, findings):
    secs = sections(args.readelf, path)
    alloc = {s['name'] for s in secs if 'A' in s['flags']}
    for s in secs:
        if CTOR_SECTIONS.match(s['name']) and s['size'] > 0:
            findings.append(f'{path}: constructor/destructor table {s["name"]}')
        if s['name'] in ('.got', '.got.plt') and s['size'] > 0:
            findings.append(f'{path}: non-empty {s["name"]}')
    for target, rtype, sym in relocations(args.readelf, path):
        if rtype in GOT_RELOCS:
            findings.append(f'{path}: GOT relocation {rtype} against {sym} in {target}')
        elif rtype in ABS_RELOCS and target in alloc:
            findings.append(f'{path}: absolute relocation {rtype} against {sym} in {target} '
                            '(needs a load-time fixup)')
    check_vector_insns(args, path, findings)


def is_elf32(readelf, path):
    return 'ELF32' in run([readelf, '-h', path])


def data_objects(readelf, path):
    names = set()
    for line in run([readelf, '-sW', path]).splitlines():
        f = line.split()
        if len(f) >= 8 and f[3] == 'OBJECT':
            names.add(f[7])
    return names


def check_vector_insns(args, path, findings):
    # The setup program's objects are ELF32 files holding 16-bit code
    # (-m16): disassembled as 32-bit code they read as garbage, so decode
    # them as 16-bit code.
    mode = ['-M', 'i8086'] if is_elf32(args.readelf, path) else []
    out = run([args.objdump, '-d', '--no-show-raw-insn'] + mode + [path])
    # Data placed among the code (the compressed payload) is no instruction
    # stream: whatever its bytes decode to says nothing.
    data = data_objects(args.readelf, path)
    func = '?'
    for line in out.splitlines():
        m = re.match(r'^[0-9a-f]+ <(.*)>:$', line)
        if m:
            func = m.group(1)
            continue
        if func in data:
            continue
        fields = line.split('\t')
        mnemonic = fields[1].split()[0] if len(fields) > 1 and fields[1].split() else ''
        if VECTOR_REG.search(line) or mnemonic in VECTOR_MNEMONICS:
            findings.append(f'{path}: SSE/AVX instruction in {func}: {line.strip()}')
            return


def check_linked(args, path, findings):
    for s in sections(args.readelf, path):
        if s['name'] in ('.rela.dyn', '.rel.dyn', '.rela.plt', '.rel.plt') and s['size'] > 0:
            findings.append(f'{path}: dynamic relocations in {s["name"]}')
        if s['name'] in ('.got', '.got.plt') and s['size'] > 0:
            findings.append(f'{path}: non-empty {s["name"]}')
        if CTOR_SECTIONS.match(s['name']) and s['size'] > 0:
            findings.append(f'{path}: constructor/destructor table {s["name"]}')
    undefined = run([args.nm, '-u', path]).split()
    undefined = [u for u in undefined if u not in ('U', 'w', 'v')]
    for sym in undefined:
        findings.append(f'{path}: undefined symbol {sym}')
    check_vector_insns(args, path, findings)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--objdump', default='objdump')
    p.add_argument('--readelf', default='readelf')
    p.add_argument('--nm', default='nm')
    p.add_argument('--objects', nargs='*', default=[])
    p.add_argument('--linked', nargs='*', default=[])
    p.add_argument('--stamp')
    args = p.parse_args()
    findings = []
    try:
        if args.stamp and os.path.exists(args.stamp):
            os.unlink(args.stamp)
        for path in args.objects + args.linked:
            check_input(path)
        for o in args.objects:
            check_object(args, o, findings)
        for e in args.linked:
            check_linked(args, e, findings)
        if not findings and args.stamp:
            write_outputs([(args.stamp, b'ok\n')])
    except (ToolError, OSError) as e:
        text = str(e) if isinstance(e, ToolError) else f'{e.filename}: {e.strerror}'
        print('image gate: ' + text, file=sys.stderr)
        return 1
    for f in findings:
        print('image gate: ' + f, file=sys.stderr)
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main())
