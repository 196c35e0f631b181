#!/usr/bin/env python3
"""Boot tests: QEMU starts the multiboot test loader, which enters the image's
32-bit or 64-bit boot-protocol entry; each case asserts on what COM1 shows
(the decompressor's messages and the test kernel's "TK" report).

usage: boot_test.py --list
       boot_test.py --case NAME --image BOOTIMAGE --map BOOTIMAGE.map
                    --loader MBLOADER.elf --workdir DIR
"""
import argparse
import os
import random
import re
import subprocess
import sys
import time
import zlib

QEMU = 'qemu-system-x86_64'
PASS_STATUS = 33          # isa-debug-exit: (0x10 << 1) | 1
SERIAL = 'earlyprintk=serial,ttyS0,115200'
MiB = 1 << 20
NOKASLR_MSG = "\n\nKASLR disabled: 'nokaslr' on cmdline.\n\n"
NO_SLOT_MSG = "\n\nPhysical KASLR disabled: no suitable memory region!\n\n"
HALTED = ' -- System halted'


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


# --- running QEMU --------------------------------------------------------

def boot(ctx, entry, load, cmdline, initrd=None, image=None, cpu=None,
         stop_on=None, timeout=90, settle=0.0, extra=''):
    """Boots once and returns (exit status or None when stopped, serial text).
    stop_on: a regular expression; once the log matches it (plus `settle`
    seconds of quiet), QEMU is stopped: the machine is expected to halt."""
    log = os.path.join(ctx.workdir, 'serial.log')
    if os.path.exists(log):
        os.unlink(log)
    mods = image or ctx.image
    if initrd:
        mods += ',' + initrd
    append = f'entry={entry} load={load:#x}' + (' ' + extra if extra else '')
    if cmdline is not None:
        append += ' -- ' + cmdline
    cmd = [QEMU, '-machine', 'q35,accel=tcg', '-m', '512', '-display', 'none',
           '-no-reboot', '-monitor', 'none', '-serial', f'file:{log}',
           '-device', 'isa-debug-exit,iobase=0xf4,iosize=4', '-nic', 'none',
           '-kernel', ctx.loader, '-initrd', mods, '-append', append]
    if cpu:
        cmd += ['-cpu', cpu]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    start = time.time()
    seen_at = None
    status = None
    while True:
        status = proc.poll()
        if status is not None:
            break
        text = read(log)
        if stop_on and seen_at is None and re.search(stop_on, text, re.S):
            seen_at = time.time()
        if seen_at is not None and time.time() - seen_at >= settle:
            break
        if time.time() - start > timeout:
            proc.kill()
            proc.wait()
            raise Failure(f'no result within {timeout} s; serial log:\n{text}')
        time.sleep(0.1)
    if status is None:
        proc.kill()
        proc.wait()
    out = proc.stdout.read().decode(errors='replace')
    if out.strip():
        print('qemu:', out.strip())
    return status, read(log)


def read(path):
    try:
        with open(path, 'rb') as f:
            return f.read().decode('latin-1').replace('\r\n', '\n')
    except FileNotFoundError:
        return ''


def report(text):
    """The test kernel's facts: {key: value} from "TK key=value" lines."""
    facts = {}
    for line in text.split('\n'):
        m = re.match(r'TK ([^=\s]+)=(.*)$', line)
        if m:
            facts[m.group(1)] = m.group(2)
    return facts


def passed(status, text):
    check('TK begin' in text, 'the test kernel never started')
    check(re.search(r'^TK PASS$', text, re.M), 'no "TK PASS" line: ' + fail_line(text))
    check(status == PASS_STATUS, f'QEMU exit status {status}, expected {PASS_STATUS}')
    return report(text)


def fail_line(text):
    m = re.search(r'^TK FAIL.*$', text, re.M)
    return m.group(0) if m else '(no verdict)'


def num(facts, key):
    check(key in facts, f'report has no "{key}"')
    return int(facts[key], 16)


def needed(ctx):
    """The destination size: max(decompressed length, kernel footprint)
    rounded up to 2 MiB."""
    n = max(ctx.map['payload_isize'], ctx.map['kernel_image_footprint'])
    return (n + 2 * MiB - 1) & ~(2 * MiB - 1)


def loader_line(text):
    m = re.search(r'^MB load=(\S+) entry=(\d+) init_size=\S+ boot_params=(\S+) initrd=(\S+),(\S+)$',
                  text, re.M)
    check(m, 'the test loader did not report')
    return m


# --- cases ---------------------------------------------------------------

def placed_at(facts, phys):
    check(num(facts, 'phys') == phys, f'kernel at {facts.get("phys")}, expected {phys:#x}')
    check(num(facts, 'delta') == 0, f'relocation delta {facts.get("delta")}, expected 0')
    check(num(facts, 'loadflags') & 0x02 == 0, 'LOADFLAG_RANDOMIZED set under "nokaslr"')


def fixed_placement(entry, load, output):
    def run(ctx):
        # The memory beyond the file starts dirty: the copy's zero-initialised
        # area must be cleared by the image itself.
        status, text = boot(ctx, entry, load, SERIAL + ' nokaslr', extra='poison')
        facts = passed(status, text)
        placed_at(facts, output)
        check(num(facts, 'loader') == 0xff, 'type_of_loader is not the test loader\'s')
    return run


def random_placement(entry, load):
    def run(ctx):
        status, text = boot(ctx, entry, load, SERIAL)
        facts = passed(status, text)
        phys = num(facts, 'phys')
        delta = num(facts, 'delta')
        check(phys % (2 * MiB) == 0, f'physical placement {phys:#x} not 2 MiB-aligned')
        check(phys >= 16 * MiB, f'physical placement {phys:#x} below 16 MiB')
        check(delta % (2 * MiB) == 0, f'relocation delta {delta:#x} not a multiple of 2 MiB')
        check(num(facts, 'virt') == 0xffffffff81000000 + delta, 'virtual placement and delta disagree')
        check(num(facts, 'loadflags') & 0x02, 'LOADFLAG_RANDOMIZED not set')
        check('KASLR disabled' not in text, 'randomisation reported disabled')
    return run


def overlapping_copy(entry):
    """Loaded 32 KiB below a 2 MiB boundary above 16 MiB with init_size =
    image span + 32 KiB: the relocation target lies 32 KiB above the load
    address, so source and copy overlap and only a copy from the top down
    keeps the image intact."""
    def run(ctx):
        load = 0x2400000 - 0x8000
        init_size = ctx.map['image_span'] + 0x8000
        check(ctx.map['data_offset'] - ctx.map['pm_start'] > 0x8000, 'image too small to overlap')
        status, text = boot(ctx, entry, load, SERIAL, extra=f'poison init_size={init_size:#x}')
        facts = passed(status, text)
        phys = num(facts, 'phys')
        check(not (phys < 0x2400000 + init_size and 0x2400000 < phys + needed(ctx)),
              f'kernel at {phys:#x} placed over the running image')
    return run


def copy_onto_itself(entry):
    """Loaded 2 MiB-aligned above 16 MiB with init_size equal to the image
    span: the relocation target is the load address and the copy writes
    every byte onto itself."""
    def run(ctx):
        load = 0x2400000
        span = ctx.map['image_span']
        status, text = boot(ctx, entry, load, SERIAL, extra=f'poison init_size={span:#x}')
        facts = passed(status, text)
        phys = num(facts, 'phys')
        check(not (phys < load + span and load < phys + needed(ctx)),
              f'kernel at {phys:#x} placed over the running image')
    return run


def case_nokaslr(ctx):
    status, text = boot(ctx, 64, 0x100000, SERIAL + ' nokaslr')
    facts = passed(status, text)
    check(NOKASLR_MSG in text, 'no exact "nokaslr" message between blank lines')
    placed_at(facts, 16 * MiB)


def case_mem_limit(ctx):
    limit = 128 * MiB
    for _ in range(2):
        status, text = boot(ctx, 64, 0x100000, SERIAL + ' mem=128M')
        facts = passed(status, text)
        phys = num(facts, 'phys')
        check(phys + needed(ctx) <= limit, f'kernel at {phys:#x} reaches past mem=128M')
        check(num(facts, 'loadflags') & 0x02, 'LOADFLAG_RANDOMIZED not set')


def case_mem_too_small(ctx):
    status, text = boot(ctx, 32, 0x100000, SERIAL + ' mem=20M')
    facts = passed(status, text)
    check(NO_SLOT_MSG in text, 'no exact "no suitable memory region" warning')
    check(num(facts, 'phys') == 16 * MiB, 'physical placement moved although no slot fits')
    check(num(facts, 'loadflags') & 0x02, 'virtual offset not randomised')


def corrupted_image(ctx, name, patch):
    with open(ctx.image, 'rb') as f:
        data = bytearray(f.read())
    off = ctx.map['payload_file_offset']
    check(data[off:off + 3] == b'\x1f\x8b\x08', 'no gzip member at the payload offset')
    patch(data, off)
    path = os.path.join(ctx.workdir, name)
    with open(path, 'wb') as f:
        f.write(data)
    return path


def fatal_case(name, patch, message):
    def run(ctx):
        image = corrupted_image(ctx, name, patch)
        expect = '\n\n' + message + '\n\n' + HALTED
        status, text = boot(ctx, 64, 0x100000, SERIAL, image=image,
                            stop_on=re.escape(HALTED), settle=1.5, timeout=60)
        check(status is None, f'QEMU ended (status {status}) instead of halting')
        check(expect in text, f'no exact fatal message {expect!r}')
        check(text.endswith(expect), 'output after the fatal message')
        check('TK begin' not in text, 'the kernel ran')
    return run


def bad_magic(data, off):
    data[off + 1] = 0x8c


def bad_block_type(data, off):
    data[off + 10] |= 0x06      # BTYPE 3: reserved, an invalid deflate block


def no_long_mode(cpu):
    def run(ctx):
        status, text = boot(ctx, 32, 0x100000, SERIAL, cpu=cpu,
                            stop_on=r'^MB load=.*\n', settle=4.0, timeout=60)
        check(status is None, f'QEMU ended (status {status}) instead of halting')
        line = loader_line(text)
        check(text == line.group(0) + '\n', 'output after the loader\'s line: ' + repr(text))
    return run


def case_cmdline_initrd(ctx):
    initrd = os.path.join(ctx.workdir, 'initrd.img')
    blob = random.Random(20261230).randbytes(300 * 1024 + 17)
    with open(initrd, 'wb') as f:
        f.write(blob)
    cmdline = (SERIAL + ' root=/dev/vda1 quiet  two  spaces x==y "a quoted one" '
               'list=1,2,3 tail=\\end')
    status, text = boot(ctx, 64, 0x2300000, cmdline, initrd=initrd)
    facts = passed(status, text)
    check(facts.get('cmdline') == cmdline, f'command line changed: {facts.get("cmdline")!r}')
    base, size, crc = (int(x, 16) for x in facts.get('initrd', 'none,0,0').split(','))
    mb = loader_line(text)
    check(base == int(mb.group(4), 16), 'initrd address changed')
    check(size == len(blob), f'initrd size {size:#x}, expected {len(blob):#x}')
    check(crc == zlib.crc32(blob), 'initrd contents changed')


CASES = {
    'entry32_load_1m': fixed_placement(32, 0x100000, 16 * MiB),
    'entry64_load_1m': fixed_placement(64, 0x100000, 16 * MiB),
    'entry32_load_35m': fixed_placement(32, 0x2300000, 0x2400000),
    'entry64_load_35m': fixed_placement(64, 0x2300000, 0x2400000),
    'entry32_overlapping_copy': overlapping_copy(32),
    'entry64_overlapping_copy': overlapping_copy(64),
    'entry32_copy_onto_itself': copy_onto_itself(32),
    'entry64_copy_onto_itself': copy_onto_itself(64),
    'entry32_random': random_placement(32, 0x100000),
    'entry64_random': random_placement(64, 0x2300000),
    'nokaslr_message': case_nokaslr,
    'mem_limits_placement': case_mem_limit,
    'mem_leaves_no_slot': case_mem_too_small,
    'payload_bad_magic': fatal_case('bad-magic.img', bad_magic, 'Not a gzip file'),
    'payload_bad_block': fatal_case('bad-block.img', bad_block_type, 'uncompression error'),
    'cpu_without_long_mode': no_long_mode('qemu32'),
    'cpu_without_sse2': no_long_mode('qemu64,-sse2'),
    'cmdline_and_initrd': case_cmdline_initrd,
}


class Context:
    pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--list', action='store_true')
    p.add_argument('--case')
    p.add_argument('--image')
    p.add_argument('--map')
    p.add_argument('--loader')
    p.add_argument('--workdir')
    a = p.parse_args()
    if a.list:
        print(';'.join(CASES))
        return 0
    ctx = Context()
    ctx.image, ctx.loader, ctx.workdir = a.image, a.loader, a.workdir
    os.makedirs(ctx.workdir, exist_ok=True)
    ctx.map = {}
    with open(a.map) as f:
        for line in f:
            k, v = line.strip().split('=')
            ctx.map[k] = int(v, 16)
    try:
        CASES[a.case](ctx)
    except Failure as e:
        print(f'boot test {a.case}: FAILED: {e}')
        log = os.path.join(ctx.workdir, 'serial.log')
        print('--- serial log ---\n' + read(log))
        return 1
    print(f'boot test {a.case}: passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
