#!/usr/bin/env python3
"""Boot tests of the EFI stub's device steps under OVMF: the graphics output
choice on QEMU's display adapters with "video=efifb:..." requests (the mode
list answered with a key through the monitor, a screendump of a pattern the
test kernel paints), the PCI option ROMs reaching the kernel as setup-data
nodes, and "efi=disable_early_pci_dma" switching off bus mastering on the
PCI-to-PCI bridges, on 64-bit and 32-bit firmware.

usage: efi_devices_boot_test.py --list
       efi_devices_boot_test.py --case NAME --image BOOTIMAGE --apple APPLE.efi --workdir DIR
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import zlib

from bootlib import Failure, check, qemu_command, read_log
import bootlib
from screen_pattern import check_pattern

OVMF = '/usr/share/OVMF'
FIRMWARE = {
    64: ('OVMF_CODE_4M.fd', 'OVMF_VARS_4M.fd', 'q35,accel=tcg', []),
    32: ('OVMF32_CODE_4M.secboot.fd', 'OVMF32_VARS_4M.fd', 'q35,smm=on,accel=tcg',
         ['-global', 'driver=cfi.pflash01,property=secure,value=on']),
}
ANSI = re.compile(r'\x1b\[[0-9;=?]*[A-Za-z]')
ROMS = {
    (0x1234, 0x1111): '/usr/share/seabios/vgabios-stdvga.bin',
    (0x8086, 0x100e): '/usr/lib/ipxe/qemu/efi-e1000.rom',
    (0x8086, 0x10d3): '/usr/lib/ipxe/qemu/efi-e1000e.rom',
}
BRIDGES = ['-device', 'pcie-root-port,id=rp1,chassis=1', '-device', 'e1000e,bus=rp1,netdev=n1',
           '-netdev', 'user,id=n1,restrict=on']


def monitor(path, command):
    """One command to QEMU's human monitor on a unix socket."""
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    s.settimeout(5)
    try:
        s.recv(4096)
    except socket.timeout:
        pass
    s.sendall(command.encode() + b'\n')
    time.sleep(0.5)
    s.close()


def efi_boot(ctx, width, cmdline, devices, steps=(), timeout=240, kernel=None):
    """Boots the image through -kernel under OVMF of the given width with the
    extra devices; steps: (pattern, [monitor commands]) sent in order once
    COM1 shows the pattern. Returns (exit status, serial text)."""
    code, vars_template, machine, extra = FIRMWARE[width]
    log = os.path.join(ctx.workdir, 'serial.log')
    store = os.path.join(ctx.workdir, 'vars.fd')
    sock = os.path.join(ctx.workdir, 'monitor.sock')
    shutil.copyfile(os.path.join(OVMF, vars_template), store)
    if os.path.exists(sock):
        os.unlink(sock)
    cmd = qemu_command(log, machine) + extra
    i = cmd.index('-monitor')
    cmd[i + 1] = f'unix:{sock},server,nowait'
    if '-nic' in cmd and any('netdev' in d for d in devices):
        j = cmd.index('-nic')
        del cmd[j:j + 2]
    cmd += ['-drive', f'if=pflash,format=raw,readonly=on,file={os.path.join(OVMF, code)}',
            '-drive', f'if=pflash,format=raw,file={store}', '-kernel', kernel or ctx.image,
            '-append', cmdline] + devices
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    start = time.time()
    pending = list(steps)
    try:
        while proc.poll() is None:
            text = read_log(log, ANSI)
            if pending and re.search(pending[0][0], text):
                for c in pending[0][1]:
                    monitor(sock, c)
                pending.pop(0)
            if time.time() - start > timeout:
                raise Failure(f'no result within {timeout} s; serial log:\n{text}')
            time.sleep(0.1)
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    text = read_log(log, ANSI)
    out = proc.stdout.read().decode(errors='replace').strip()
    if pending:
        raise Failure(f'never saw {pending[0][0]!r}; qemu: {out}; serial log:\n{text}')
    return proc.returncode, text


def hexes(facts, key):
    check(key in facts, f'report has no "{key}"')
    return [int(x, 16) for x in facts[key].split(',')]


def frame_buffer(facts):
    """(base, size, line length, width, height, depth, pages, capabilities),
    the channels (size, position) x 4."""
    return hexes(facts, 'efifb'), hexes(facts, 'efifb.channels')


def show(what, facts):
    print(f'  {what}: efifb={facts.get("efifb")} channels={facts.get("efifb.channels")} '
          f'screen={facts.get("screen")}')


BGR = [8, 16, 8, 8, 8, 0, 8, 24]


def expect_gop(facts, base, width, height, depth, line, channels):
    fb, ch = frame_buffer(facts)
    check(fb == [base, height * line, line, width, height, depth, 1, 1],
          f'frame buffer {[hex(x) for x in fb]}, expected base {base:#x} {width}x{height} depth {depth} line {line}')
    check(ch == channels, f'channels {ch}, expected {channels}')


def no_errors(text):
    errors = [l for l in text.split('\n') if 'EFI stub: ERROR' in l]
    check(not errors, f'stub errors: {errors}')


# --- graphics --------------------------------------------------------------

def case_gop_std(ctx):
    for request, size in [('', (1280, 800)), ('video=efifb:mode=7', (1024, 768)),
                          ('video=efifb:800x600-bgr', (800, 600)), ('video=efifb:auto', (2048, 2048))]:
        status, text = efi_boot(ctx, 64, f'console=ttyS0 {request}', ['-vga', 'std'])
        facts = bootlib.passed(status, text, with_log=True)
        show(f'-vga std {request or "(no request)"}', facts)
        no_errors(text)
        expect_gop(facts, 0xc0000000, size[0], size[1], 32, size[0] * 4, BGR)


def case_gop_list(ctx):
    status, text = efi_boot(ctx, 64, 'console=ttyS0 video=efifb:list', ['-vga', 'std'],
                            steps=[(r'Press any key to continue', ['sendkey ret'])])
    facts = bootlib.passed(status, text, with_log=True)
    lines = [l for l in text.split('\n') if l.startswith('Mode ')]
    print('  ' + '\n  '.join(l for l in text.split('\n') if 'graphics modes' in l or l.startswith('Mode   0')))
    check('Available graphics modes are 0-29' in text, 'no "0-29" range line')
    check(len(lines) == 30, f'{len(lines)} mode lines, expected 30')
    check(lines[0] == 'Mode   0 * : Resolution 1280x800-bgr', f'first line {lines[0]!r}')
    check('Unable to read key' not in text, 'the key was not read')
    expect_gop(facts, 0xc0000000, 1280, 800, 32, 5120, BGR)


def case_gop_cirrus(ctx):
    status, text = efi_boot(ctx, 64, 'console=ttyS0 video=efifb:1024x768-24', ['-vga', 'cirrus'])
    facts = bootlib.passed(status, text, with_log=True)
    show('-vga cirrus 1024x768-24', facts)
    no_errors(text)
    expect_gop(facts, 0xc0000000, 1024, 768, 24, 3072, [8, 16, 8, 8, 8, 0, 0, 0])


def case_gop_virtio(ctx):
    status, text = efi_boot(ctx, 64, 'console=ttyS0 video=efifb:auto', ['-vga', 'none', '-device', 'virtio-gpu-pci'])
    facts = bootlib.passed(status, text, with_log=True)
    show('virtio-gpu-pci (Blt only)', facts)
    check(facts.get('screen') == '0x0,0x0,0x0,0x0', f'screen {facts.get("screen")}, expected all zero')
    check('efifb' not in facts, 'a frame buffer was reported')


def case_gop_ramfb(ctx):
    status, text = efi_boot(ctx, 64, 'console=ttyS0', ['-vga', 'none', '-device', 'ramfb'])
    facts = bootlib.passed(status, text, with_log=True)
    show('ramfb', facts)
    fb, ch = frame_buffer(facts)
    check(fb[0] < 512 << 20, f'ramfb frame buffer at {fb[0]:#x}, not in RAM')
    check(fb[2] == fb[3] * 4 and fb[5] == 32, f'ramfb layout {fb}')


def case_gop_screendump(ctx):
    dump = os.path.join(ctx.workdir, 'screen.ppm')
    for vga, request, depth in [('std', 'video=efifb:mode=7', 32), ('cirrus', 'video=efifb:1024x768-24', 24)]:
        if os.path.exists(dump):
            os.unlink(dump)
        status, text = efi_boot(ctx, 64, f'console=ttyS0 tk.paint {request}', ['-vga', vga],
                                steps=[(r'TK painted', [f'screendump {dump}', 'sendkey ret'])])
        facts = bootlib.passed(status, text, with_log=True)
        fb, ch = frame_buffer(facts)
        check_pattern(dump, fb[3], fb[4])
        print(f'  -vga {vga} {request}: screendump {fb[3]}x{fb[4]} matches the painted pattern '
              f'(base {fb[0]:#x}, line {fb[2]}, depth {depth})')


# --- PCI ---------------------------------------------------------------------

def roms(facts):
    out = []
    for i in range(int(facts.get('roms', '0x0'), 16)):
        v = hexes(facts, f'rom.{i:#x}')
        out.append({'id': (v[0], v[1]), 'bus': v[2], 'dev': v[3], 'fn': v[4], 'size': v[5], 'len': v[6],
                    'crc': v[7]})
    return out


def check_roms(facts, wanted):
    got = roms(facts)
    ids = [r['id'] for r in got]
    for want in wanted:
        check(want in ids, f'no ROM node for {want[0]:04x}:{want[1]:04x}; nodes {ids}')
    for r in got:
        if r['id'] not in ROMS:
            continue
        data = open(ROMS[r['id']], 'rb').read()
        check(r['size'] == len(data) and r['crc'] == zlib.crc32(data),
              f'ROM of {r["id"][0]:04x}:{r["id"][1]:04x}: size {r["size"]:#x} crc {r["crc"]:#x}, '
              f'file {len(data):#x} {zlib.crc32(data):#x}')
        check(r['len'] == r['size'] + 48, f'node length {r["len"]:#x} for a ROM of {r["size"]:#x}')
        print(f'  ROM {r["id"][0]:04x}:{r["id"][1]:04x} at {r["bus"]}:{r["dev"]}.{r["fn"]}: '
              f'size {r["size"]:#x} crc32 {r["crc"]:#x} = {os.path.basename(ROMS[r["id"]])}')


def bridges(facts):
    return [hexes(facts, f'bridge.{i:#x}') for i in range(int(facts.get('bridges', '0x0'), 16))]


def pci_case(ctx, width):
    devices = ['-vga', 'std', '-device', 'e1000,netdev=n0', '-netdev', 'user,id=n0,restrict=on'] + BRIDGES
    for option, master in [('', True), (' efi=disable_early_pci_dma', False)]:
        status, text = efi_boot(ctx, width, 'console=ttyS0' + option, devices)
        facts = bootlib.passed(status, text, with_log=True)
        no_errors(text)
        # The graphics step on this firmware width too.
        expect_gop(facts, 0xc0000000, 1280, 800, 32, 5120, BGR)
        check_roms(facts, [(0x1234, 0x1111), (0x8086, 0x100e), (0x8086, 0x10d3)])
        br = bridges(facts)
        check(br, 'no PCI-to-PCI bridge found')
        for b in br:
            on = bool(b[3] & 4)
            check(on == master, f'bridge {b[0]}:{b[1]}.{b[2]} command {b[3]:#x}: bus master '
                                f'{"on" if on else "off"}{option}')
            print(f'  OVMF {width}-bit{option or " (no option)"}: bridge {b[0]}:{b[1]}.{b[2]} command {b[3]:#x}')
        show(f'OVMF {width}-bit -vga std', facts)


def case_pci_64(ctx):
    pci_case(ctx, 64)


def case_pci_32(ctx):
    pci_case(ctx, 32)


# --- Apple ----------------------------------------------------------------------

# The Apple stand-in's properties blob: byte i is i * 7 + 3.
APPLE_BLOB = bytes((i * 7 + 3) & 0xff for i in range(200))


def case_apple_64(ctx):
    """The Apple stand-in (tests/boot/apple) sets FirmwareVendor to "Apple",
    installs the properties and apple_set_os protocols and starts the image."""
    for product, identified in [('MacBookPro15,,1', True), ('MacBookPro16,,2', False)]:
        status, text = efi_boot(ctx, 64, 'console=ttyS0', ['-smbios', f'type=1,product={product}'],
                                kernel=ctx.apple)
        facts = bootlib.passed(status, text, with_log=True)
        no_errors(text)
        calls = [l for l in text.split('\n') if l.startswith('AP: set_os')]
        want = ['AP: set_os_vendor Apple Inc.', 'AP: set_os_version Mac OS X 10.9'] if identified else []
        check(calls == want, f'apple_set_os calls {calls} for {product}, expected {want}')
        props = hexes(facts, 'apple_props')
        check(props == [len(APPLE_BLOB), zlib.crc32(APPLE_BLOB)],
              f'properties node {[hex(x) for x in props]}, expected length {len(APPLE_BLOB):#x} '
              f'crc32 {zlib.crc32(APPLE_BLOB):#x}')
        print(f'  -smbios type=1,product={product}: {calls or "no apple_set_os calls"}; '
              f'TK apple_props={facts["apple_props"]}')


CASES = {name[5:]: fn for name, fn in sorted(globals().items()) if name.startswith('case_')}


def main():
    return bootlib.case_main(CASES, ('image', 'apple'))


if __name__ == '__main__':
    sys.exit(main())
