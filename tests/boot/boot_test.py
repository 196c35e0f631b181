#!/usr/bin/env python3
"""Boot tests: QEMU starts the multiboot test loader, which enters the image's
32-bit or 64-bit boot-protocol entry, or OVMF (64-bit or 32-bit UEFI), which
starts the image as a PE application (-kernel/-initrd/-append) or starts the
hand-over test loader from a FAT volume; each case asserts on what COM1 shows
(the decompressor's messages, the firmware console with the EFI stub's
messages, and the test kernel's "TK" report).

usage: boot_test.py --list
       boot_test.py --case NAME --image BOOTIMAGE --map BOOTIMAGE.map
                    --loader MBLOADER.elf --pm PM.elf --handover64 X64.efi
                    --handover32 IA32.efi --workdir DIR
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import zlib

from bootlib import Failure, check, passed, qemu_command, read_log, run_qemu

SERIAL = 'earlyprintk=serial,ttyS0,115200'
MiB = 1 << 20
NOKASLR_MSG = "\n\nKASLR disabled: 'nokaslr' on cmdline.\n\n"
NO_SLOT_MSG = "\n\nPhysical KASLR disabled: no suitable memory region!\n\n"
HALTED = ' -- System halted'
TK_LINK_VIRT = 0xffffffff81000000   # the test kernel's link address
ANSI = re.compile(r'\x1b\[[0-9;=?]*[A-Za-z]')


# --- running QEMU --------------------------------------------------------

def boot(ctx, entry, load, cmdline, initrd=None, image=None, cpu=None,
         stop_on=None, timeout=90, settle=0.0, extra=''):
    """Boots once and returns (exit status or None when stopped, serial text).
    stop_on: a regular expression; once the log matches it (plus `settle`
    seconds of quiet), QEMU is stopped: the machine is expected to halt."""
    log = os.path.join(ctx.workdir, 'serial.log')
    mods = image or ctx.image
    if initrd:
        mods += ',' + initrd
    append = f'entry={entry} load={load:#x}' + (' ' + extra if extra else '')
    if cmdline is not None:
        append += ' -- ' + cmdline
    cmd = qemu_command(log) + ['-kernel', ctx.loader, '-initrd', mods, '-append', append]
    if cpu:
        cmd += ['-cpu', cpu]
    return run_qemu(cmd, log, stop_on, timeout, settle, strip=ANSI)


def read(path):
    """The serial log as text: CR LF as LF, and without the terminal control
    sequences that the firmware's console writes (screen clears, modes)."""
    return read_log(path, ANSI)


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


def kernel_in_ram(ctx, facts, below=None):
    """The physical placement every road keeps: 2 MiB-aligned, at or above
    16 MiB, and (with `below`) the whole destination under that limit."""
    phys = num(facts, 'phys')
    check(phys % (2 * MiB) == 0, f'physical placement {phys:#x} not 2 MiB-aligned')
    check(phys >= 16 * MiB, f'physical placement {phys:#x} below 16 MiB')
    if below:
        check(phys + needed(ctx) <= below, f'kernel at {phys:#x} reaches past {below:#x}')
    return phys


def randomised(facts):
    """A randomised virtual placement: the delta, the address and the flag."""
    delta = num(facts, 'delta')
    check(delta % (2 * MiB) == 0, f'relocation delta {delta:#x} not a multiple of 2 MiB')
    check(num(facts, 'virt') == TK_LINK_VIRT + delta, 'virtual placement and delta disagree')
    check(num(facts, 'loadflags') & 0x02, 'LOADFLAG_RANDOMIZED not set')
    return delta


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
        kernel_in_ram(ctx, facts)
        randomised(facts)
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


# --- UEFI road: OVMF ------------------------------------------------------

OVMF = '/usr/share/OVMF'
# Firmware code, variable store template, machine and extra flags per width.
FIRMWARE = {
    64: ('OVMF_CODE_4M.fd', 'OVMF_VARS_4M.fd', 'q35,accel=tcg', []),
    32: ('OVMF32_CODE_4M.secboot.fd', 'OVMF32_VARS_4M.fd', 'q35,smm=on,accel=tcg',
         ['-global', 'driver=cfi.pflash01,property=secure,value=on']),
}
PE_LOADER = 0x21            # type_of_loader that the PE entry writes
FIRMWARE_LOADER = 0xb0      # OVMF's own loader of the hand-over protocol
HANDOVER_LOADER = 0x14      # the hand-over test loader's (tests/boot/handover)
# Which entry OVMF takes with -kernel: the 64-bit firmware starts the PE32+
# image (efi_image_entry); the 32-bit firmware cannot start a PE32+ image and
# falls back to its own hand-over loader, which builds boot_params and calls
# efi32_handover_entry.
KERNEL_ROAD = {64: ('efi_image_entry', PE_LOADER), 32: ('efi32_handover_entry', FIRMWARE_LOADER)}
STUB = 'EFI stub: '
GiB = 1 << 30


def efi_boot(ctx, width, cmdline=None, initrd=None, esp=None, rng=False, cpu=None,
             stop_on=None, timeout=200, memory=512):
    """Boots once under OVMF of the given width and returns (exit status,
    serial text). Without `esp` QEMU hands the image to the firmware with
    -kernel (and -initrd/-append), and the firmware starts it as a PE
    application; with `esp` (a FAT volume image) the firmware starts the
    volume's default application. OVMF's console runs on the serial port, so
    COM1 shows the firmware's text, the stub's messages and the test kernel's
    report, in order. stop_on: as for boot()."""
    code, vars_template, machine, extra = FIRMWARE[width]
    log = os.path.join(ctx.workdir, 'serial.log')
    store = os.path.join(ctx.workdir, 'vars.fd')
    shutil.copyfile(os.path.join(OVMF, vars_template), store)
    cmd = qemu_command(log, machine, memory) + extra
    cmd += ['-drive', f'if=pflash,format=raw,readonly=on,file={os.path.join(OVMF, code)}',
            '-drive', f'if=pflash,format=raw,file={store}']
    if rng:
        cmd += ['-device', 'virtio-rng-pci']
    if cpu:
        cmd += ['-cpu', cpu]
    if esp:
        cmd += ['-drive', f'file={esp},format=raw,if=none,id=esp',
                '-device', 'virtio-blk-pci,drive=esp']
    else:
        cmd += ['-kernel', ctx.image]
        if initrd:
            cmd += ['-initrd', initrd]
        if cmdline is not None:
            cmd += ['-append', cmdline]
    return run_qemu(cmd, log, stop_on, timeout, 0.5, strip=ANSI)


def note(road, facts):
    """One line of evidence in the test's output: the entry taken and where
    the kernel went."""
    print(f'  {road}: loader={facts.get("loader")} efi={facts.get("efi")} '
          f'boot_params={facts.get("boot_params")} phys={facts.get("phys")} delta={facts.get("delta")} '
          f'e820={facts.get("e820")} efi.md={facts.get("efi.md")}')


def stub_lines(text):
    return [l[l.index(STUB):] for l in text.split('\n') if STUB in l]


def no_stub_errors(text):
    errors = [l for l in stub_lines(text) if l.startswith(STUB + 'ERROR: ')]
    check(not errors, f'stub errors: {errors}')


def efi_map(facts):
    """The EFI memory map as the test kernel listed it: [(type, start, pages, attr)]."""
    n = num(facts, 'efi.md')
    rows = []
    for i in range(n):
        key = f'efi.md.{i:#x}'
        check(key in facts, f'report has no "{key}"')
        rows.append(tuple(int(x, 16) for x in facts[key].split(',')))
    return rows


def e820_table(facts):
    n = num(facts, 'e820')
    rows = []
    for i in range(min(n, 128)):
        addr, size, kind = (int(x, 16) for x in facts[f'e820.{i:#x}'].split(','))
        rows.append((addr, size, kind))
    return rows


# EFI memory type -> memory-table type; types above 15 produce no record.
EFI_TO_E820 = [2, 1, 1, 1, 1, 2, 2, 1, 5, 3, 4, 2, 2, 2, 7, 1]
EFI_MEMORY_SP = 0x40000
E820_SOFT_RESERVED = 0xefffffff


def converted(md, soft_reserve=True):
    """The memory table that the final EFI memory map converts into: each
    descriptor's type mapped, adjacent records of one type merged."""
    out = []
    for kind, start, pages, attr in md:
        if kind > 15:
            out.append(None)        # a gap: the records around it stay apart
            continue
        t = EFI_TO_E820[kind]
        if soft_reserve and kind in (1, 2, 3, 4, 7) and attr & EFI_MEMORY_SP:
            t = E820_SOFT_RESERVED
        size = pages * 4096
        prev = out[-1] if out else None
        if prev and prev[2] == t and prev[0] + prev[1] == start:
            out[-1] = (prev[0], prev[1] + size, t)
        else:
            out.append((start, size, t))
    return [r for r in out if r]


def e820_matches_efi_map(facts):
    md = efi_map(facts)
    check(md, 'empty EFI memory map')
    want = converted(md)
    got = e820_table(facts)
    check(len(want) <= 128, f'{len(want)} records: the map needs the extension node')
    check(num(facts, 'e820') == len(want), f'e820 count {facts["e820"]}, the EFI map converts to {len(want)}')
    for i, (g, w) in enumerate(zip(got, want)):
        check(g == w, f'e820 record {i} is {g}, the EFI map converts to {w}')


def kernel_boot(width):
    """The firmware starts the image from -kernel itself (KERNEL_ROAD; on
    32-bit firmware every firmware call then goes through the mixed-mode
    gate). The command line reaches the kernel exactly as QEMU passed it."""
    def run(ctx):
        entry, loader = KERNEL_ROAD[width]
        cmdline = 'console=ttyS0 root=/dev/vda1  two  spaces x==y "a quoted one" tail=\\end'
        status, text = efi_boot(ctx, width, cmdline)
        facts = passed(status, text)
        no_stub_errors(text)
        check(facts.get('efi') == f'EL{width}', f'efi_info says {facts.get("efi")}, expected EL{width}')
        check(num(facts, 'loader') == loader, f'type_of_loader {facts.get("loader")}, expected {loader:#x} '
              f'(the road through {entry})')
        check(facts.get('cmdline') == cmdline, f'command line changed: {facts.get("cmdline")!r}')
        check(facts.get('initrd') == 'none', f'an initrd appeared: {facts.get("initrd")}')
        check(facts.get('la57') == '0', 'LA57 on a processor without 5-level paging')
        check('secure_boot' in facts, 'report has no "secure_boot"')
        e820_matches_efi_map(facts)
        below = 4 * GiB if width == 32 else None
        kernel_in_ram(ctx, facts, below)
        note(f'OVMF {width}-bit -kernel through {entry}', facts)
        if width == 32:
            check(num(facts, 'boot_params') < 4 * GiB, 'boot_params above 4 GiB on 32-bit firmware')
            check(num(facts, 'efi.systab') < 4 * GiB, 'system table above 4 GiB')
    return run


def pe_initrd_option(ctx):
    """With -initrd QEMU adds " initrd=initrd" to the load options."""
    initrd = os.path.join(ctx.workdir, 'initrd.img')
    with open(initrd, 'wb') as f:
        f.write(random.Random(20261230).randbytes(64 * 1024 + 5))
    cmdline = 'console=ttyS0 tk=initrd'
    status, text = efi_boot(ctx, 64, cmdline, initrd=initrd)
    facts = passed(status, text)
    check(facts.get('cmdline') == cmdline + ' initrd=initrd',
          f'command line {facts.get("cmdline")!r}, expected {cmdline + " initrd=initrd"!r}')


def efi_random(width):
    """With a firmware RNG (virtio-rng) two boots land at different, 2 MiB-
    aligned places at or above 16 MiB (below 4 GiB on 32-bit firmware)."""
    def run(ctx):
        seen = []
        for _ in range(2):
            status, text = efi_boot(ctx, width, 'console=ttyS0', rng=True)
            facts = passed(status, text)
            no_stub_errors(text)
            phys = kernel_in_ram(ctx, facts, 4 * GiB if width == 32 else None)
            seen.append((phys, randomised(facts)))
            e820_matches_efi_map(facts)
            note(f'OVMF {width}-bit with an RNG', facts)
        check(seen[0] != seen[1], f'two boots placed alike: {seen[0]}')
    return run


def efi_nokaslr(ctx):
    """"nokaslr": the first slot at or above 16 MiB, virtual offset 16 MiB,
    the same in every boot although the firmware has an RNG."""
    seen = []
    for _ in range(2):
        status, text = efi_boot(ctx, 64, 'console=ttyS0 nokaslr', rng=True)
        facts = passed(status, text)
        no_stub_errors(text)
        phys = kernel_in_ram(ctx, facts)
        check(num(facts, 'delta') == 0, f'relocation delta {facts.get("delta")} under "nokaslr"')
        check(num(facts, 'loadflags') & 0x02 == 0, 'LOADFLAG_RANDOMIZED set under "nokaslr"')
        seen.append(phys)
        note('OVMF 64-bit "nokaslr"', facts)
    check(seen[0] == seen[1], f'"nokaslr" placed the kernel at {seen[0]:#x}, then {seen[1]:#x}')


def efi_no_room(ctx):
    """48 MiB of RAM leave no slot for the kernel: the stub prints the step's
    message and its own, and Exit hands control back to the firmware, whose
    boot manager goes on to its next boot option."""
    status, text = efi_boot(ctx, 64, 'console=ttyS0', memory=48, stop_on=r'efi_stub_entry\(\) failed!.*BdsDxe',
                            timeout=120)
    check(stub_lines(text) == [STUB + 'ERROR: Failed to decompress kernel',
                               STUB + 'ERROR: efi_stub_entry() failed!'], f'stub lines: {stub_lines(text)}')
    check('TK begin' not in text, 'the kernel was started')
    after = text[text.index('efi_stub_entry() failed!'):]
    check('BdsDxe' in after, 'the firmware did not get control back')


OVERRIDE_LINE = STUB + 'mem= detected on the kernel command line - disabling physical KASLR'


def log_level(cmdline, shown):
    """The information line about "mem=" shows at the default level and at
    the "efi=debug" level, not under "quiet"; a later option wins."""
    def run(ctx):
        status, text = efi_boot(ctx, 64, 'console=ttyS0 ' + cmdline, rng=True)
        facts = passed(status, text)
        lines = stub_lines(text)
        if shown:
            check(lines.count(OVERRIDE_LINE) == 1, f'expected {OVERRIDE_LINE!r} once; stub lines: {lines}')
        else:
            check(lines == [], f'stub lines under "quiet": {lines}')
        randomised(facts)
    return run


def fat_volume(ctx, app, boot_name, cmdline, road='handover', secure_boot=None):
    """A FAT volume holding the hand-over test loader as the firmware's
    default application, the image, the command line and the road the
    loader takes ("handover", or "compat" for the .compat entry)."""
    path = os.path.join(ctx.workdir, 'esp.img')
    cl = os.path.join(ctx.workdir, 'cmdline')
    with open(cl, 'w') as f:
        f.write(cmdline + '\n')
    road_file = os.path.join(ctx.workdir, 'road')
    with open(road_file, 'w') as f:
        f.write(road + '\n')
    files = [(app, f'::/EFI/BOOT/{boot_name}'), (ctx.image, '::/bootimage'), (cl, '::/cmdline'),
             (road_file, '::/road')]
    if secure_boot is not None:
        sb = os.path.join(ctx.workdir, 'secure_boot')
        with open(sb, 'w') as f:
            f.write(f'{secure_boot}\n')
        files.append((sb, '::/secure_boot'))
    size_k = max(8192, 2 * os.path.getsize(ctx.image) // 1024 + 2048)
    if os.path.exists(path):
        os.unlink(path)
    subprocess.run(['mkfs.fat', '-C', '-n', 'HANDOVER', path, str(size_k)], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(['mmd', '-i', path, '::/EFI', '::/EFI/BOOT'], check=True)
    for src, dst in files:
        subprocess.run(['mcopy', '-i', path, src, dst], check=True)
    return path


def loader_reached(text, entry, who):
    """The hand-over test loader got as far as calling `entry`; else its
    first failure line."""
    check(f'HO: calling {entry}' in text,
          f'{who} did not reach the entry: ' + (re.findall(r'^HO: FAIL.*$', text, re.M) or ['?'])[0])


def handover(width, secure_boot=None):
    """The hand-over test loader builds boot_params itself and calls the
    hand-over entry of its width: the kernel gets that very block, the
    loader's type and command line, and the firmware's width in efi_info.
    The loader leaves garbage beyond the file, where the zero-initialised
    area lies, so the boot passes only if the entry clears that area. A
    secure_boot value that the loader put into boot_params is kept."""
    def run(ctx):
        app, boot_name = ((ctx.handover64, 'BOOTX64.EFI') if width == 64 else
                          (ctx.handover32, 'BOOTIA32.EFI'))
        cmdline = 'console=ttyS0 tk=handover  two  spaces'
        esp = fat_volume(ctx, app, boot_name, cmdline, secure_boot=secure_boot)
        status, text = efi_boot(ctx, width, esp=esp)
        loader_reached(text, f'efi{width}_handover_entry', 'the hand-over loader')
        facts = passed(status, text)
        no_stub_errors(text)
        check(re.search(r'^HO: poisoned=0x[1-9a-f]', text, re.M), 'nothing beyond the file was poisoned')
        m = re.search(r'^HO: boot_params=(\S+)$', text, re.M)
        check(m and num(facts, 'boot_params') == int(m.group(1), 16),
              'the kernel got another boot_params than the loader built')
        check(num(facts, 'loader') == HANDOVER_LOADER, f'type_of_loader {facts.get("loader")}, '
              f'expected the hand-over loader\'s {HANDOVER_LOADER:#x}')
        check(facts.get('efi') == f'EL{width}', f'efi_info says {facts.get("efi")}, expected EL{width}')
        check(facts.get('cmdline') == cmdline, f'command line changed: {facts.get("cmdline")!r}')
        if secure_boot is not None:
            check(num(facts, 'secure_boot') == secure_boot,
                  f'secure_boot {facts.get("secure_boot")}, the loader set {secure_boot}')
        e820_matches_efi_map(facts)
        kernel_in_ram(ctx, facts, 4 * GiB if width == 32 else None)
        note(f'OVMF {width}-bit, hand-over test loader through efi{width}_handover_entry', facts)
    return run


def handover_whole_sectors(ctx):
    """A hand-over loader that builds boot_params from the image's first two
    sectors brings the header's 0xff fill: the sentinel, secure_boot and the
    bytes outside the setup header. The stub asks the firmware for the
    Secure Boot state (2, disabled, on this firmware), and the kernel's
    sanitize step clears what lies outside the keep list (the garbage
    ext_ramdisk_size among it), so the kernel sees no initial RAM disk."""
    cmdline = 'console=ttyS0 tk=sectors'
    esp = fat_volume(ctx, ctx.handover64, 'BOOTX64.EFI', cmdline, road='sectors')
    status, text = efi_boot(ctx, 64, esp=esp)
    loader_reached(text, 'efi64_handover_entry', 'the hand-over loader')
    check(re.search(r'^HO: secure_boot=0xff$', text, re.M), 'the loader did not hand over secure_boot 0xff')
    facts = passed(status, text)
    no_stub_errors(text)
    check(num(facts, 'sentinel') == 0xff, f'sentinel {facts.get("sentinel")}, the loader copied 0xff')
    check(num(facts, 'secure_boot') == 2, f'secure_boot {facts.get("secure_boot")}, the firmware says 2')
    check(facts.get('initrd') == 'none', f'initrd {facts.get("initrd")}, none was loaded')
    check(num(facts, 'acpi_rsdp') == 0, f'acpi_rsdp {facts.get("acpi_rsdp")} survived the sanitize step')
    check(facts.get('cmdline') == cmdline, f'command line changed: {facts.get("cmdline")!r}')
    note('OVMF 64-bit, hand-over test loader copying the first two sectors', facts)


def compat_entry(ctx):
    """32-bit firmware that can start the image's 64-bit code (the test
    loader in its "compat" road) loads the PE image, gives it a loaded-image
    record with the command line as load options and calls the .compat
    record's entry; the stub goes through the mixed-mode gate to its PE
    entry, which builds boot_params itself."""
    cmdline = 'console=ttyS0 tk=compat "a quoted one" x==y'
    esp = fat_volume(ctx, ctx.handover32, 'BOOTIA32.EFI', cmdline, road='compat')
    status, text = efi_boot(ctx, 32, esp=esp)
    loader_reached(text, 'efi32_image_entry', 'the test loader')
    facts = passed(status, text)
    no_stub_errors(text)
    check(num(facts, 'loader') == PE_LOADER, f'type_of_loader {facts.get("loader")}, expected the PE '
          f'entry\'s {PE_LOADER:#x}')
    check(facts.get('efi') == 'EL32', f'efi_info says {facts.get("efi")}, expected EL32')
    check(facts.get('cmdline') == cmdline, f'command line changed: {facts.get("cmdline")!r}')
    check(num(facts, 'boot_params') < 4 * GiB, 'boot_params above 4 GiB on 32-bit firmware')
    e820_matches_efi_map(facts)
    kernel_in_ram(ctx, facts, 4 * GiB)
    note('OVMF 32-bit, test loader through efi32_image_entry', facts)


def compat_entry_refuses(ctx):
    """On a processor without long mode the .compat entry returns
    EFI_UNSUPPORTED (32-bit form) to its caller, and the firmware carries on
    with its next boot option."""
    esp = fat_volume(ctx, ctx.handover32, 'BOOTIA32.EFI', 'console=ttyS0', road='compat')
    status, text = efi_boot(ctx, 32, esp=esp, cpu='qemu32', timeout=120,
                            stop_on=r'BdsDxe: failed to start [^\n]*: Unsupported\n[^\n]*BdsDxe: \S+ Boot')
    check(status is None, f'QEMU ended (status {status})')
    check('HO: efi32_image_entry returned=0x80000003\n' in text, 'the entry did not return 0x80000003')
    check('TK begin' not in text, 'the kernel ran')
    check(stub_lines(text) == [], f'the stub printed: {stub_lines(text)}')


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
    # UEFI road
    'uefi64_pe_entry': kernel_boot(64),
    'uefi64_initrd_load_option': pe_initrd_option,
    'uefi64_random': efi_random(64),
    'uefi64_nokaslr': efi_nokaslr,
    'uefi64_loglevel_default': log_level('mem=512M', True),
    'uefi64_loglevel_quiet': log_level('mem=512M quiet', False),
    'uefi64_loglevel_quiet_then_debug': log_level('quiet mem=512M efi=debug', True),
    'uefi64_loglevel_debug_then_quiet': log_level('efi=debug mem=512M quiet', False),
    'uefi64_no_room_for_kernel': efi_no_room,
    'uefi64_handover_entry': handover(64),
    'uefi64_handover_keeps_secure_boot': handover(64, secure_boot=3),
    'uefi64_handover_whole_sectors': handover_whole_sectors,
    'uefi32_firmware_handover': kernel_boot(32),
    'uefi32_random': efi_random(32),
    'uefi32_handover_entry': handover(32),
    'uefi32_compat_entry': compat_entry,
    'uefi32_compat_entry_without_long_mode': compat_entry_refuses,
}
UEFI_CASES = [c for c in CASES if c.startswith('uefi')]


class Context:
    pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--list', action='store_true')
    p.add_argument('--case')
    p.add_argument('--image')
    p.add_argument('--map')
    p.add_argument('--loader')
    p.add_argument('--pm')
    p.add_argument('--handover64')
    p.add_argument('--handover32')
    p.add_argument('--workdir')
    p.add_argument('--list-uefi', action='store_true')
    a = p.parse_args()
    if a.list or a.list_uefi:
        print(';'.join(UEFI_CASES if a.list_uefi else CASES))
        return 0
    ctx = Context()
    ctx.image, ctx.loader, ctx.workdir = a.image, a.loader, a.workdir
    ctx.pm, ctx.handover64, ctx.handover32 = a.pm, a.handover64, a.handover32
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
