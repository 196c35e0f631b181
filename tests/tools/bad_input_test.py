#!/usr/bin/env python3
"""The build tools on bad input: each case must end in exactly one line on
stderr naming the problem, a non-zero exit, no traceback, and no file left
behind in the output folder (neither an output nor a temporary file).

usage: bad_input_test.py layout --tool image_layout.py --setup S.elf --pm P.elf
                                --constants payload.constants --workdir DIR
       bad_input_test.py pack --tool payload-pack --kernel K.elf --cc CC --workdir DIR
       bad_input_test.py sign --tool image_sign.py --image IMAGE.unsigned --workdir DIR
       bad_input_test.py modsign --tool module_sign.py --elf MODULE.elf --ko MODULE.ko
                                 --workdir DIR
       bad_input_test.py gate --tool image_gate.py --workdir DIR

A full disk is a one-page tmpfs, filled, mounted over the output folder in a
user and mount namespace of the tool's own (unshare); where this machine
makes none, those cases say so and are passed over.
"""
import argparse
import json
import os
import random
import shutil
import struct
import subprocess
import sys

FAILURES = []


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def listing(folder):
    out = []
    for root, dirs, files in os.walk(folder):
        out += [os.path.relpath(os.path.join(root, f), folder) for f in files]
    return sorted(out)


FILL = '.fill'


def full_disk_run(folder, cmd):
    """Inside the namespace: folder becomes a full one-page tmpfs, cmd runs
    there, and what it left is written to folder + '.left'; the exit status
    is cmd's."""
    subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=4k', 'tmpfs', folder], check=True)
    try:
        with open(os.path.join(folder, FILL), 'wb') as f:
            f.write(bytes(4096))
    except OSError:
        pass
    status = subprocess.run(cmd).returncode
    os.unlink(os.path.join(folder, FILL))
    with open(folder + '.left', 'w') as f:
        json.dump(listing(folder), f)
    return status


def full_disk_missing():
    """Why this machine makes no full disk for a tool, or None."""
    try:
        r = subprocess.run(['unshare', '-rm', 'mount', '-t', 'tmpfs', '-o', 'size=4k', 'tmpfs',
                            '/mnt'], capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        return str(e)
    return None if r.returncode == 0 else (r.stderr.strip() or f'status {r.returncode}')


def on_full_disk(cmd, outdir):
    """cmd run with outdir full; the listing of what it left comes back."""
    full = [sys.executable, os.path.abspath(__file__), 'full-disk-run', outdir, '--'] + cmd
    return ['unshare', '-rm'] + full, lambda: json.load(open(outdir + '.left'))


def expect_full_disk(name, cmd, needle, outdir):
    missing = full_disk_missing()
    if missing:
        print(f'skip {name}: no full disk here ({missing})')
        return
    fresh(outdir)
    wrapped, left = on_full_disk(cmd, outdir)
    expect_refusal(name, wrapped, needle, outdir, left=left)


def expect_refusal(name, cmd, needle, outdir, keep=(), left=None):
    """Runs cmd; outdir must hold afterwards exactly the files in keep
    (left: what lists them, when not outdir itself)."""
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        FAILURES.append(f'{name}: did not end within 60 s')
        return
    lines = r.stderr.splitlines()
    left = [f for f in (left() if left else listing(outdir)) if f not in keep]
    problems = []
    if r.returncode == 0:
        problems.append('exit status 0')
    if r.returncode < 0 or r.returncode >= 128:
        problems.append(f'killed or aborted (status {r.returncode})')
    if len(lines) != 1:
        problems.append(f'{len(lines)} lines on stderr')
    elif needle not in lines[0]:
        problems.append(f'message lacks "{needle}"')
    if left:
        problems.append(f'left behind: {left}')
    if problems:
        FAILURES.append(f'{name}: ' + '; '.join(problems) + f'\n    stderr: {r.stderr.strip()!r}')
    else:
        print(f'ok   {name}: {lines[0]}')


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)
    return path


# ---------------------------------------------------------------- layout --

def elf_with(src, edit, path):
    data = bytearray(open(src, 'rb').read())
    edit(data)
    return write(path, bytes(data))


def set_shstrndx(data, value):
    struct.pack_into('<H', data, 0x3e if data[4] == 2 else 0x32, value)


def layout_cases(a):
    w = a.workdir
    inputs = fresh(os.path.join(w, 'inputs'))
    out = fresh(os.path.join(w, 'out'))
    pm = open(a.pm, 'rb').read()
    rng = random.Random(12)
    bad = {
        'truncated.elf': pm[:0x1000],
        'random.elf': b'\x7fELF\x02\x01' + bytes(rng.randrange(256) for _ in range(0x2000)),
        'header-only.elf': pm[:0x20],
        'binary.constants': bytes(range(0x80, 0x100)) * 4,
    }
    for n, d in bad.items():
        write(os.path.join(inputs, n), d)
    elf_with(a.pm, lambda d: set_shstrndx(d, 0xfff0), os.path.join(inputs, 'shstrndx.elf'))
    os.makedirs(os.path.join(inputs, 'folder'), exist_ok=True)
    # No writer ever opens it: a tool that reads it waits (as one that reads
    # a device such as /dev/zero reads without end).
    os.mkfifo(os.path.join(inputs, 'pipe'))
    i = lambda n: os.path.join(inputs, n)
    image = os.path.join(out, 'bootimage')

    def run(setup=a.setup, pm_=a.pm, constants=a.constants, out_=image, map_=None):
        cmd = [sys.executable, a.tool, '--setup', setup, '--pm', pm_, '--constants', constants,
               '--out', out_]
        return cmd + (['--map', map_] if map_ else [])

    cases = [
        ('missing input', run(pm_=i('absent.elf')), 'cannot be read'),
        ('directory input', run(setup=i('folder')), 'is a directory'),
        ('input is a pipe', run(pm_=i('pipe')), 'pipe: is not a regular file'),
        ('constants file is a pipe', run(constants=i('pipe')), 'pipe: is not a regular file'),
        ('truncated ELF', run(pm_=i('truncated.elf')), 'past the end of the file'),
        ('ELF header cut short', run(pm_=i('header-only.elf')), 'truncated'),
        ('random bytes after the ELF magic', run(pm_=i('random.elf')), 'random.elf'),
        ('bad section-name index', run(pm_=i('shstrndx.elf')), 'section-name table index'),
        ('binary constants file', run(constants=i('binary.constants')), 'not a text file'),
        ('missing constants file', run(constants=i('absent.constants')), 'cannot be read'),
        ('--out is a folder', run(out_=i('folder')), 'cannot be written'),
        ('--out in a missing folder', run(out_=os.path.join(out, 'no', 'bootimage')),
         'cannot be written'),
        ('--map in a missing folder', run(map_=os.path.join(out, 'no', 'bootimage.map')),
         'cannot be written'),
    ]
    for name, cmd, needle in cases:
        fresh(out)
        expect_refusal(name, cmd, needle, out)
    expect_full_disk('full disk', run(map_=image + '.map'), 'bootimage: cannot be written '
                     '(No space left on device)', out)

    # The good inputs still give both files, and no temporary one.
    fresh(out)
    r = subprocess.run(run(map_=image + '.map'), capture_output=True, text=True)
    if r.returncode != 0 or listing(out) != ['bootimage', 'bootimage.map']:
        FAILURES.append(f'good inputs: status {r.returncode}, files {listing(out)}: {r.stderr}')


# ------------------------------------------------------------------ pack --

PAYLOAD_OUTPUTS = ['kernel-payload.gz', 'payload.constants', 'payload_blob.S',
                   'payload_constants.S', 'payload_constants.h']


def patch_phdr(src, index, field_off, fmt, value, path):
    def edit(d):
        (phoff,) = struct.unpack_from('<Q', d, 0x20)
        struct.pack_into(fmt, d, phoff + 56 * index + field_off, value)
    return elf_with(src, edit, path)


def pack_cases(a):
    w = a.workdir
    inputs = fresh(os.path.join(w, 'inputs'))
    out = fresh(os.path.join(w, 'out'))
    i = lambda n: os.path.join(inputs, n)
    os.makedirs(i('folder'))
    # A sparse file just over the 1 GiB kernel mapping less its 16 MiB start.
    with open(i('huge.elf'), 'wb') as f:
        f.truncate(0x3f000001)
    # p_memsz (offset 0x28) of the third PT_LOAD: its virtual end wraps past 2^64.
    patch_phdr(a.kernel, 2, 0x28, '<Q', 0x90000000, i('wrap.elf'))
    # A zero-initialised area that takes the footprint past the mapping
    # without any address wrapping.
    patch_phdr(a.kernel, 2, 0x28, '<Q', 0x3f000000, i('toolarge.elf'))

    cases = [
        ('kernel is a directory', [a.tool, i('folder'), out], 'is a directory'),
        ('kernel is /dev/zero', [a.tool, '/dev/zero', out], 'is not a regular file'),
        ('missing kernel', [a.tool, i('absent.elf'), out], 'cannot be read'),
        ('kernel larger than the mapping', [a.tool, i('huge.elf'), out], '1 GiB kernel mapping'),
        ('segment end wraps past 2^64', [a.tool, i('wrap.elf'), out], 'p_vaddr + p_memsz wraps'),
        ('footprint beyond the mapping', [a.tool, i('toolarge.elf'), out], '1 GiB kernel mapping'),
        ('missing output folder', [a.tool, a.kernel, os.path.join(out, 'no')], 'cannot create'),
    ]
    for name, cmd, needle in cases:
        fresh(out)
        expect_refusal(name, cmd, needle, out)

    # Each output in turn cannot be written (a folder holds its name): none
    # of the others, and no temporary file, may stay.
    for blocked in PAYLOAD_OUTPUTS:
        fresh(out)
        os.makedirs(os.path.join(out, blocked, 'x'))
        expect_refusal(f'output {blocked} cannot be written', [a.tool, a.kernel, out], 'cannot',
                       out, keep=[os.path.join(blocked, 'x')])

    fresh(out)
    r = subprocess.run([a.tool, a.kernel, out], capture_output=True, text=True)
    if r.returncode != 0 or listing(out) != sorted(PAYLOAD_OUTPUTS):
        FAILURES.append(f'good kernel: status {r.returncode}, files {listing(out)}: {r.stderr}')
    odd_paths(a, inputs, out)


def odd_paths(a, inputs, out):
    """The paths of the kernel and of the output folder stand in the outputs'
    comments and in the .incbin: whatever bytes they hold ("*/", quotes,
    backslashes, a line end), the outputs still assemble and compile, with
    the member's own bytes and no line of the key=value file changed."""
    odd = 'a */ "b" \\c\n'
    before = len(FAILURES)
    kernel = os.path.join(inputs, odd, 'kernel.elf')
    folder = os.path.join(out, odd)
    os.makedirs(os.path.dirname(kernel))
    os.makedirs(folder)
    shutil.copy(a.kernel, kernel)
    r = subprocess.run([a.tool, kernel, folder], capture_output=True, text=True)
    if r.returncode != 0:
        FAILURES.append(f'odd paths: status {r.returncode}: {r.stderr}')
        return
    f = lambda n: os.path.join(folder, n)
    for source in ('payload_blob.S', 'payload_constants.S'):
        obj = f(source + '.o')
        c = subprocess.run([a.cc, '-c', '-o', obj, f(source)], capture_output=True, text=True)
        if c.returncode != 0:
            FAILURES.append(f'odd paths: {source} does not assemble: {c.stderr.strip()}')
    c = subprocess.run([a.cc, '-fsyntax-only', '-x', 'c', f('payload_constants.h')],
                       capture_output=True, text=True)
    if c.returncode != 0:
        FAILURES.append(f'odd paths: payload_constants.h does not compile: {c.stderr.strip()}')
    blob = f('kernel_payload.bin')
    subprocess.run(['objcopy', '-O', 'binary', '--only-section=.rodata.kernel_payload',
                    f('payload_blob.S.o'), blob], capture_output=True)
    if not os.path.exists(blob) or open(blob, 'rb').read() != open(f('kernel-payload.gz'), 'rb').read():
        FAILURES.append('odd paths: kernel_payload does not hold the gzip member')
    lines = open(f('payload.constants'), 'rb').read().split(b'\n')
    stray = [l for l in lines if l and not l.startswith(b'#') and b'=' not in l]
    if stray:
        FAILURES.append(f'odd paths: payload.constants has lines that are neither comment nor key=value: {stray}')
    if len(FAILURES) == before:
        print('ok   odd paths: the outputs assemble, compile and hold the member')


# ----------------------------------------------------------- the signers --

def make_keys(tool, folder):
    """A key and certificate made by the tool's own genkey."""
    os.makedirs(folder, exist_ok=True)
    key, cert = os.path.join(folder, 'key.pem'), os.path.join(folder, 'cert.pem')
    r = subprocess.run([sys.executable, tool, 'genkey', key, cert], capture_output=True, text=True)
    if r.returncode != 0 or listing(folder) != ['cert.pem', 'key.pem']:
        FAILURES.append(f'genkey: status {r.returncode}, files {listing(folder)}: {r.stderr}')
    elif os.stat(key).st_mode & 0o077:
        FAILURES.append(f'genkey: the key file has mode {os.stat(key).st_mode & 0o777:o}: '
                        'others than its owner may read it')
    return key, cert


def genkey_cases(tool, out):
    """genkey writes both files or neither."""
    genkey = lambda key, cert: [sys.executable, tool, 'genkey', key, cert]
    fresh(out)
    expect_refusal('genkey, certificate folder missing',
                   genkey(os.path.join(out, 'key.pem'), os.path.join(out, 'no', 'cert.pem')),
                   'cert.pem: cannot be written (No such file or directory)', out)
    expect_full_disk('genkey on a full disk',
                     genkey(os.path.join(out, 'key.pem'), os.path.join(out, 'cert.pem')),
                     'key.pem: cannot be written (No space left on device)', out)


def signer_cases(a, source, cases):
    """The refusals of a signer's sign command that both signers share,
    then the tool's own cases: (name, input, needle)."""
    w = a.workdir
    inputs = fresh(os.path.join(w, 'inputs'))
    out = fresh(os.path.join(w, 'out'))
    key, cert = make_keys(a.tool, os.path.join(w, 'keys'))
    other_key, _ = make_keys(a.tool, os.path.join(w, 'other-keys'))
    os.makedirs(os.path.join(inputs, 'folder'))
    os.mkfifo(os.path.join(inputs, 'pipe'))  # as in layout_cases
    i = lambda n: os.path.join(inputs, n)
    signed = os.path.join(out, 'signed')
    sign = lambda src, dst=signed, k=key, c=cert: [sys.executable, a.tool, 'sign', k, c, src, dst]
    common = [
        ('missing input', sign(i('absent')), 'absent: cannot be read (No such file or directory)'),
        ('input is a folder', sign(i('folder')), 'folder: is a directory'),
        ('input is a pipe', sign(i('pipe')), 'pipe: is not a regular file'),
        ('output folder missing', sign(source, os.path.join(out, 'no', 'signed')),
         'signed: cannot be written (No such file or directory)'),
        ('output is a folder', sign(source, i('folder')), 'folder: cannot be written (Is a directory)'),
        ('key of another certificate', sign(source, k=other_key),
         'private key does not match certificate'),
        # The message names the file that is not what its place asks for.
        ('certificate given as the key', sign(source, k=cert), cert),
        ('key given as the certificate', sign(source, c=key), key),
    ]
    for name, cmd, needle in common + [(n, sign(src), needle) for n, src, needle in cases]:
        fresh(out)
        expect_refusal(name, cmd, needle, out)
    expect_full_disk('sign on a full disk', sign(source), 'signed: cannot be written '
                     '(No space left on device)', out)
    genkey_cases(a.tool, out)

    fresh(out)
    r = subprocess.run(sign(source), capture_output=True, text=True)
    if r.returncode != 0 or listing(out) != ['signed']:
        FAILURES.append(f'good input: status {r.returncode}, files {listing(out)}: {r.stderr}')
    return signed


def sign_cases(a):
    # An image cut short after its headers: its sections end past the file.
    cut = write(os.path.join(a.workdir, 'cut.img'), open(a.image, 'rb').read()[:0x1000])
    signer_cases(a, a.image, [
        ('image cut short', cut, 'runs past the end of the file'),
    ])


def modsign_cases(a):
    text = write(os.path.join(a.workdir, 'text.elf'), b'not a module\n' * 8)
    signed = signer_cases(a, a.elf, [
        ('text file', text, 'is no 64-bit little-endian ELF file'),
        ('module signed already', a.ko, 'is signed already'),
    ])
    data = open(signed, 'rb').read()
    if data.count(b'~Module signature appended~\n') != 1:
        FAILURES.append('good input: the signed module does not hold exactly one marker')


# ------------------------------------------------------------------ gate --

def gate_cases(a):
    w = a.workdir
    inputs = fresh(os.path.join(w, 'inputs'))
    out = fresh(os.path.join(w, 'out'))
    os.makedirs(os.path.join(inputs, 'folder'))
    os.mkfifo(os.path.join(inputs, 'pipe'))  # as in layout_cases
    text = write(os.path.join(inputs, 'text.o'), b'not an object\n')
    stamp = os.path.join(out, 'gate.ok')
    gate = lambda *args, stamp_=stamp: [sys.executable, a.tool] + list(args) + ['--stamp', stamp_]
    # An earlier run's stamp in out must not stay (keep: where the case's
    # stamp lies elsewhere).
    cases = [
        ('missing object', gate('--objects', os.path.join(inputs, 'absent.o')),
         'absent.o: cannot be read (No such file or directory)', []),
        ('missing linked file', gate('--linked', os.path.join(inputs, 'absent.elf')),
         'absent.elf: cannot be read (No such file or directory)', []),
        ('object is a folder', gate('--objects', os.path.join(inputs, 'folder')), 'is a directory', []),
        ('object is a pipe', gate('--objects', os.path.join(inputs, 'pipe')), 'pipe: is not a regular file', []),
        ('object is no ELF file', gate('--objects', text), 'text.o: not an ELF file', []),
        ('stamp folder missing', gate(stamp_=os.path.join(out, 'no', 'gate.ok')),
         'gate.ok: cannot be written (No such file or directory)', ['gate.ok']),
    ]
    for name, cmd, needle, keep in cases:
        fresh(out)
        write(stamp, b'ok\n')
        expect_refusal(name, cmd, needle, out, keep)
    fresh(out)
    r = subprocess.run(gate(), capture_output=True, text=True)
    if r.returncode != 0 or listing(out) != ['gate.ok']:
        FAILURES.append(f'no findings: status {r.returncode}, files {listing(out)}: {r.stderr}')


CASES = {'layout': layout_cases, 'pack': pack_cases, 'sign': sign_cases,
         'modsign': modsign_cases, 'gate': gate_cases}


def main():
    if len(sys.argv) > 3 and sys.argv[1] == 'full-disk-run' and sys.argv[3] == '--':
        return full_disk_run(sys.argv[2], sys.argv[4:])
    p = argparse.ArgumentParser()
    p.add_argument('which', choices=sorted(CASES))
    p.add_argument('--tool', required=True)
    p.add_argument('--workdir', required=True)
    p.add_argument('--setup')
    p.add_argument('--pm')
    p.add_argument('--constants')
    p.add_argument('--kernel')
    p.add_argument('--cc')
    p.add_argument('--image')
    p.add_argument('--elf')
    p.add_argument('--ko')
    a = p.parse_args()
    os.makedirs(a.workdir, exist_ok=True)
    CASES[a.which](a)
    for f in FAILURES:
        print('FAIL ' + f)
    return 1 if FAILURES else 0


if __name__ == '__main__':
    sys.exit(main())
