#!/usr/bin/env python3
"""Boot tests of the legacy BIOS road: QEMU's own loader (-kernel, SeaBIOS)
enters the image's real-mode setup program, which probes the BIOS and enters
the 32-bit entry; each case asserts on what COM1 shows (the setup program's
serial console, BIOS teletype through -device sga, the test kernel's "TK"
report) and on SeaBIOS's own debug log.

usage: bios_boot_test.py --list
       bios_boot_test.py --case NAME --image BOOTIMAGE --workdir DIR
"""
import os
import re
import struct
import sys
import zlib

from bootlib import Failure, check, qemu_command, read_log, run_qemu
import bootlib

HDR_START, HDR_LEN = 0x1f1, 123
# Setup header fields a loader writes (offset in the image, size).
LOADER_FIELDS = {
    'vid_mode': (0x1fa, 2), 'type_of_loader': (0x210, 1), 'loadflags': (0x211, 1),
    'ramdisk_image': (0x218, 4), 'ramdisk_size': (0x21c, 4), 'heap_end_ptr': (0x224, 2),
    'ext_loader_ver': (0x226, 1), 'ext_loader_type': (0x227, 1), 'cmd_line_ptr': (0x228, 4),
    'setup_data': (0x250, 8),
}
NO_SIGNATURE = '\x07No setup signature found...\n'
CPU_REFUSAL = ('This kernel requires an x86-64 CPU, but only detected an i686 CPU.\n'
               'Unable to boot - please use a kernel appropriate for your CPU.\n')


def boot(ctx, cmdline, image=None, initrd=None, cpu=None, sga=False, disk=None,
         stop_on=None, timeout=120):
    """One boot; returns (exit status or None when stopped, serial text,
    SeaBIOS log). stop_on: once COM1 (reduced by teletype()) matches it,
    QEMU is stopped."""
    log = os.path.join(ctx.workdir, 'serial.log')
    fw_log = os.path.join(ctx.workdir, 'seabios.log')
    if os.path.exists(fw_log):
        os.unlink(fw_log)
    cmd = qemu_command(log) + ['-chardev', f'file,id=fwlog,path={fw_log}',
                               '-device', 'isa-debugcon,iobase=0x402,chardev=fwlog',
                               '-kernel', image or ctx.image, '-append', cmdline]
    if initrd:
        cmd += ['-initrd', initrd]
    if cpu:
        cmd += ['-cpu', cpu]
    if sga:
        cmd += ['-device', 'sga']
    if disk:
        cmd += ['-drive', f'file={disk},format=raw,if=ide']
    status, text = run_qemu(cmd, log, stop_on, timeout, settle=1.0, view=teletype)
    return status, text, read_log(fw_log)


def teletype(text):
    """COM1 as the serial graphics adapter leaves it, reduced to the
    characters written: its cursor-positioning sequences and carriage
    returns removed."""
    return re.sub(r'\x1b\[[0-9;?]*[A-Za-z]', '', text).replace('\r', '')


def passed(status, text):
    return bootlib.passed(status, text, with_log=True)


def firmware_e820(fw_text):
    """The memory map SeaBIOS reports in its debug log (the last one it
    prints before the boot)."""
    maps = re.findall(r'e820 map has \d+ items:\n((?:\s*\d+: [0-9a-f]+ - [0-9a-f]+ = \d+.*\n)+)',
                      fw_text)
    check(maps, 'SeaBIOS printed no e820 map:\n' + fw_text[-2000:])
    out = []
    for line in maps[-1].strip().split('\n'):
        m = re.match(r'\s*\d+: ([0-9a-f]+) - ([0-9a-f]+) = (\d+)', line)
        start, end, kind = int(m.group(1), 16), int(m.group(2), 16), int(m.group(3))
        out.append((start, end - start, kind))
    return out


def image_bytes(ctx):
    with open(ctx.image, 'rb') as f:
        return bytearray(f.read())


# --- cases ----------------------------------------------------------------

def case_handoff(ctx):
    """Command line, initrd, memory table and setup header as they arrive."""
    initrd = os.path.join(ctx.workdir, 'initrd.bin')
    payload = bytes((i * 131 + 7) & 0xff for i in range(150_000))
    with open(initrd, 'wb') as f:
        f.write(payload)
    cmdline = 'console=ttyS0,115200 tk.word=bios-road edd=on'
    status, text, fw = boot(ctx, cmdline, initrd=initrd)
    facts = passed(status, text)

    check(facts.get('cmdline') == cmdline, f'cmdline {facts.get("cmdline")!r}')
    base, size, crc = (int(x, 16) for x in facts['initrd'].split(','))
    check(size == len(payload), f'initrd size {size:#x}')
    check(crc == zlib.crc32(payload), f'initrd crc {crc:#x}')
    check(int(facts['loader'], 16) == 0xb0, f'loader {facts["loader"]}')

    # The memory table is the firmware's, record by record.
    want = firmware_e820(fw)
    got = [tuple(int(x, 16) for x in facts[f'e820.{i:#x}'].split(','))
           for i in range(int(facts['e820'], 16))]
    check(got == want, f'e820 table {got} differs from the firmware\'s {want}')

    # The header copy equals the file's header except the loader's fields.
    hdr = bytes.fromhex(facts['hdr'])
    check(len(hdr) == HDR_LEN, f'hdr is {len(hdr)} bytes')
    file_hdr = bytes(image_bytes(ctx)[HDR_START:HDR_START + HDR_LEN])
    loader_bytes = set()
    for off, n in LOADER_FIELDS.values():
        loader_bytes.update(range(off - HDR_START, off - HDR_START + n))
    diff = [HDR_START + i for i in range(HDR_LEN) if i not in loader_bytes and hdr[i] != file_hdr[i]]
    check(not diff, 'header copy differs from the file at ' + ', '.join(hex(d) for d in diff))
    get = lambda name: int.from_bytes(hdr[LOADER_FIELDS[name][0] - HDR_START:][:LOADER_FIELDS[name][1]],
                                      'little')
    check(get('loadflags') & 0x80, 'loader did not mark the heap valid')
    # Bit 1 is the decompressor's note that it randomised the placement.
    check(get('loadflags') & ~0x82 == file_hdr[0x211 - HDR_START] & ~0x82, 'loadflags changed')
    check(get('ramdisk_image') == base and get('ramdisk_size') == size, 'ramdisk fields')
    # The text mode kept, recorded as VGA.
    check(facts['screen'].startswith('0x1,0x3,0x50,'), f'screen {facts["screen"]}')


def case_debug(ctx):
    """"debug" prints its message on the setup program's serial console."""
    cmdline = 'earlyprintk=serial,ttyS0,115200 debug'
    status, text, _ = boot(ctx, cmdline)
    passed(status, text)
    first = text.split('\n')[0]
    check(first == 'early console in setup code', f'first serial line {first!r}')
    check('Probing EDD (edd=off to disable)... ok\n' in text, 'EDD message missing')


def case_quiet_no_debug(ctx):
    """"debug=1" is no "debug"; "quiet" hides the EDD messages."""
    status, text, _ = boot(ctx, 'earlyprintk=serial,ttyS0,115200 debug=1 quiet')
    passed(status, text)
    check('early console in setup code' not in text, 'debug=1 printed the debug message')
    check('Probing EDD' not in text, 'quiet did not hide the EDD message')


def case_no_long_mode(ctx):
    """A processor without long mode: the exact refusal on the BIOS screen."""
    status, text, _ = boot(ctx, 'console=ttyS0', cpu='qemu32', sga=True,
                           stop_on=re.escape('appropriate for your CPU.\n'), timeout=90)
    check(status is None, f'QEMU exited ({status}): the setup program should halt')
    screen = teletype(text)
    check(CPU_REFUSAL in screen, 'refusal text missing or different:\n' + screen[-600:])
    check('TK begin' not in text, 'the kernel ran')


def case_missing_feature(ctx):
    """A long-mode processor without SSE2: the feature list, then the refusal."""
    status, text, _ = boot(ctx, 'console=ttyS0', cpu='qemu64,-sse2', sga=True,
                           stop_on=re.escape('appropriate for your CPU.\n'), timeout=90)
    check(status is None, f'QEMU exited ({status}): the setup program should halt')
    want = ('This kernel requires the following features not present on the CPU:\n'
            'sse2 \n'
            'Unable to boot - please use a kernel appropriate for your CPU.\n')
    screen = teletype(text)
    check(want in screen, 'feature report missing or different:\n' + screen[-600:])


def case_edd_mbr_signature(ctx):
    """A disk with a known MBR signature shows it in the EDD records."""
    disk = os.path.join(ctx.workdir, 'disk.img')
    sector = bytearray(512)
    sector[440:444] = struct.pack('<I', 0x5eed1e55)
    sector[510:512] = b'\x55\xaa'
    with open(disk, 'wb') as f:
        f.write(sector + bytes(2 * 1024 * 1024 - 512))
    status, text, _ = boot(ctx, 'console=ttyS0', disk=disk)
    facts = passed(status, text)
    records, slots = (int(x, 16) for x in facts['edd'].split(','))
    check(records >= 1, f'no EDD record: {facts["edd"]}')
    check(slots >= 1, f'no MBR signature slot: {facts["edd"]}')
    sigs = [int(x, 16) for x in facts['edd.sig'].split(',')]
    check(sigs[0] == 0x5eed1e55, f'MBR signatures {facts["edd.sig"]}')

    # "edd=skipmbr": the records stay, no signature is read.
    status, text, _ = boot(ctx, 'console=ttyS0 edd=skipmbr', disk=disk)
    facts = passed(status, text)
    check(facts['edd'].endswith(',0x0'), f'skipmbr read signatures: {facts["edd"]}')


def case_short_setup(ctx):
    """Setup sectors cut short: the missing-signature message, BIOS only."""
    data = image_bytes(ctx)
    data[0x1f1] = 1
    cut = os.path.join(ctx.workdir, 'cut.img')
    with open(cut, 'wb') as f:
        f.write(data)
    status, text, _ = boot(ctx, 'earlyprintk=serial,ttyS0,115200 debug', image=cut, sga=True,
                           stop_on=re.escape('found...\n'), timeout=90)
    check(status is None, f'QEMU exited ({status}): the setup program should halt')
    screen = teletype(text)
    check(NO_SIGNATURE in screen, 'missing-signature message absent:\n' + screen[-600:])
    check('early console' not in screen, 'code past the first sector ran')


def acpi_rsdp_elsewhere(value):
    """An "acpi_rsdp=" that names no RSDP: the SRAT scan reads root-table
    addresses from whatever lies there (the interrupt vectors at 0x1, BIOS
    code at 0xf0000) or is handed a non-canonical address itself. It warns
    and places the kernel without SRAT ranges; nothing faults."""
    def run(ctx):
        status, text, _ = boot(ctx, f'earlyprintk=serial,ttyS0,115200 acpi_rsdp={value}')
        check('\n\nACPI table address outside memory: SRAT not used\n\n' in text,
              'no warning about the table address:\n' + text[-600:])
        check('Unexpected exception' not in text, 'the scan faulted:\n' + text[-600:])
        passed(status, text)
    return run


CASES = {
    'handoff': case_handoff,
    'debug': case_debug,
    'quiet_no_debug': case_quiet_no_debug,
    'no_long_mode': case_no_long_mode,
    'missing_feature': case_missing_feature,
    'edd_mbr_signature': case_edd_mbr_signature,
    'short_setup': case_short_setup,
    'acpi_rsdp_ivt': acpi_rsdp_elsewhere('0x1'),
    'acpi_rsdp_bios_code': acpi_rsdp_elsewhere('0xf0000'),
    'acpi_rsdp_noncanonical': acpi_rsdp_elsewhere('0xffffffffffff'),
}


def main():
    return bootlib.case_main(CASES, ('image',))


if __name__ == '__main__':
    sys.exit(main())
