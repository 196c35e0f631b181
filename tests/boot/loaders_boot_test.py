#!/usr/bin/env python3
"""Boot tests through the boot loaders users start the image with: the
classic CD loader from an El Torito CD (xorriso) under SeaBIOS; under 64-bit
OVMF, systemd-boot with a type #1 entry, a unified image made from systemd's
EFI stub (started as the firmware's default application and from the
unified-image folder under systemd-boot), and the CD loader family's 64-bit
EFI build, which enters the hand-over entry with the image's first sectors
copied into boot_params. Each case builds the loader's medium from Debian's
packaged loader files, boots it once under a timeout and checks the test
kernel's "TK" report against what the host knows: the initrd's size and
crc32, the exact command line the loader makes, the loader type, the
firmware width and the Secure Boot state. (The family's 32-bit EFI build is
not among them: it declines the hand-over of a 64-bit image and jumps to the
32-bit boot-protocol entry with the firmware's paging still on, which the
boot protocol forbids.)

The loaders' packages, folders and file names, the unified image's kernel
section and the type #1 entry's kernel key are all spelled with the host
system's name, which is asked of the system (platform.system()) rather than
written here.

  loaders_boot_test.py --list
  loaders_boot_test.py --case NAME --image BOOTIMAGE --workdir DIR
"""
import os
import platform
import random
import shutil
import struct
import subprocess
import sys
import zlib

import bootlib
import efi_data_boot_test as efi
from bootlib import check, passed, qemu_command, run_qemu

SYSTEM = platform.system()    # the host system's name, as the loaders spell it
system = SYSTEM.lower()
CD_LOADER = f'iso{system}'    # the CD loader: its binary and its folder on the CD
FAMILY = f'sys{system}'       # the family's own name: its EFI build and configuration file
CORE = f'ld{system}'          # the family's core module, which each build loads
CD_LOADER_BIN = f'/usr/lib/{CD_LOADER.upper()}/{CD_LOADER}.bin'
CORE_BIOS = f'/usr/lib/{FAMILY}/modules/bios/{CORE}.c32'
FAMILY_EFI64 = f'/usr/lib/{FAMILY.upper()}.EFI/efi64/{FAMILY}.efi'
CORE_EFI64 = f'/usr/lib/{FAMILY}/modules/efi64/{CORE}.e64'
SYSTEMD_BOOT = '/usr/lib/systemd/boot/efi/systemd-bootx64.efi'
SYSTEMD_STUB = f'/usr/lib/systemd/boot/efi/{system}x64.efi.stub'
UNIFIED_FOLDER = f'EFI/{SYSTEM}'  # where systemd-boot looks for unified images

LOADER_CD_FAMILY = '0x30'     # type_of_loader the CD loader family writes
LOADER_PE = '0x21'            # the stub's own value on the PE road
PAGE = 0x1000


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def write(ctx, name, data):
    path = os.path.join(ctx.workdir, name)
    with open(path, 'wb') as f:
        f.write(data)
    return path


def initrd_blob(name):
    """An initrd of an odd size, different for every case."""
    r = random.Random(name)
    return r.randbytes(200 * 1024 + r.randrange(1, 4096))


def family_config(cmd_tail):
    """The one-entry configuration both builds of the family read: no prompt, the
    image as /kestu with the initrd and the rest of the command line."""
    return ('default kestu\nprompt 0\ntimeout 0\nlabel kestu\n  kernel /kestu\n'
            f'  append initrd=/initrd.img {cmd_tail}\n').encode()


# --- media -------------------------------------------------------------------

def cd_loader_cd(ctx, disk, cmd_tail):
    """An El Torito CD (no emulation, boot-info table) with the CD loader and
    its configuration, the image as /kestu and the initrd as /initrd.img."""
    root = os.path.join(ctx.workdir, 'cd')
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, CD_LOADER))
    shutil.copy(CD_LOADER_BIN, os.path.join(root, CD_LOADER))
    shutil.copy(CORE_BIOS, os.path.join(root, CD_LOADER))
    with open(os.path.join(root, CD_LOADER, f'{CD_LOADER}.cfg'), 'wb') as f:
        f.write(family_config(cmd_tail))
    shutil.copy(ctx.image, os.path.join(root, 'kestu'))
    with open(os.path.join(root, 'initrd.img'), 'wb') as f:
        f.write(disk)
    iso = os.path.join(ctx.workdir, 'cd.iso')
    done = subprocess.run(['xorriso', '-as', 'mkisofs', '-quiet', '-o', iso, '-b', f'{CD_LOADER}/{CD_LOADER}.bin',
                           '-c', f'{CD_LOADER}/boot.cat', '-no-emul-boot', '-boot-load-size', '4',
                           '-boot-info-table', root], capture_output=True, text=True)
    check(done.returncode == 0, f'xorriso: {done.stderr.strip()}')
    return iso


def pe_image_end(path):
    """The end of the last section of a PE image in memory (RVA), from its
    section table."""
    data = read(path)
    pe = struct.unpack_from('<I', data, 0x3c)[0]
    check(data[pe:pe + 4] == b'PE\0\0', f'{path} is no PE image')
    sections, optional = struct.unpack_from('<HxxxxxxxxxxxxH', data, pe + 6)
    table = pe + 24 + optional
    end = 0
    for i in range(sections):
        vsize, rva = struct.unpack_from('<II', data, table + 40 * i + 8)
        end = max(end, rva + vsize)
    return end


def unified_image(ctx, disk, cmdline):
    """systemd's EFI stub with .osrel, .cmdline, .initrd and the kernel's
    section added by objcopy, each at a page-aligned address above the stub's
    last section."""
    parts = [('.osrel', b'ID=kestu\nNAME=kestu\n'), ('.cmdline', cmdline.encode()),
             ('.initrd', disk), ('.' + system, read(ctx.image))]
    at = (pe_image_end(SYSTEMD_STUB) + PAGE - 1) & ~(PAGE - 1)
    args = []
    for name, data in parts:
        path = write(ctx, 'section' + name, data)
        args += ['--add-section', f'{name}={path}', '--change-section-vma', f'{name}={at:#x}']
        at = (at + len(data) + PAGE - 1) & ~(PAGE - 1)
    out = os.path.join(ctx.workdir, 'kestu-unified.efi')
    done = subprocess.run(['objcopy'] + args + [SYSTEMD_STUB, out], capture_output=True, text=True)
    check(done.returncode == 0, f'objcopy: {done.stderr.strip()}')
    return read(out)


# --- boots -------------------------------------------------------------------

def bios_cd_boot(ctx, iso):
    log = os.path.join(ctx.workdir, 'serial.log')
    cmd = qemu_command(log) + ['-cdrom', iso, '-boot', 'd']
    return run_qemu(cmd, log, timeout=240, strip=efi.ANSI)


def esp_boot(ctx, files):
    """64-bit OVMF starting \\EFI\\BOOT\\BOOTX64.EFI of a FAT volume holding
    `files` ({path: bytes})."""
    return efi.efi_run(ctx, 64, esp=efi.fat_volume(ctx, files))


# Each loader boots the image with the initrd `disk` and returns (QEMU's
# exit status, serial text, the command line the kernel must see).
def cd_loader(ctx, disk):
    iso = cd_loader_cd(ctx, disk, 'console=ttyS0')
    return bios_cd_boot(ctx, iso) + ('BOOT_IMAGE=/kestu initrd=/initrd.img console=ttyS0',)


def systemd_boot_entry(ctx, disk):
    entry = f'title kestu\n{system} /kestu.efi\ninitrd /initrd.img\noptions console=ttyS0 tk=loaders\n'.encode()
    boot = esp_boot(ctx, {'EFI/BOOT/BOOTX64.EFI': read(SYSTEMD_BOOT), 'loader/loader.conf': b'timeout 0\n',
                          'loader/entries/kestu.conf': entry, 'kestu.efi': read(ctx.image),
                          'initrd.img': disk})
    return boot + ('initrd=\\initrd.img console=ttyS0 tk=loaders',)


UNIFIED_CMDLINE = 'console=ttyS0 tk=unified  two  spaces'


def unified_direct(ctx, disk):
    boot = esp_boot(ctx, {'EFI/BOOT/BOOTX64.EFI': unified_image(ctx, disk, UNIFIED_CMDLINE)})
    return boot + (UNIFIED_CMDLINE,)


def unified_systemd_boot(ctx, disk):
    boot = esp_boot(ctx, {'EFI/BOOT/BOOTX64.EFI': read(SYSTEMD_BOOT), 'loader/loader.conf': b'timeout 0\n',
                          f'{UNIFIED_FOLDER}/kestu.efi': unified_image(ctx, disk, UNIFIED_CMDLINE)})
    return boot + (UNIFIED_CMDLINE,)


def family_efi64(ctx, disk):
    boot = esp_boot(ctx, {'EFI/BOOT/BOOTX64.EFI': read(FAMILY_EFI64), f'EFI/BOOT/{CORE}.e64': read(CORE_EFI64),
                          f'EFI/BOOT/{FAMILY}.cfg': family_config('console=ttyS0'), 'kestu': read(ctx.image),
                          'initrd.img': disk})
    return boot + ('BOOT_IMAGE=/kestu initrd=/initrd.img console=ttyS0',)


MEDIA_PATH_LINE = efi.STUB + 'Loaded initrd from KESTU_EFI_INITRD_MEDIA_GUID device path'
# name: (boot, the firmware record the kernel sees, loader type, secure_boot,
#        the stub's line that names the initrd's road or None)
LOADERS = {
    'bios_cd_loader': (cd_loader, 'none', LOADER_CD_FAMILY, '0x0', None),
    'uefi64_systemd_boot': (systemd_boot_entry, 'EL64', LOADER_PE, '0x2', MEDIA_PATH_LINE),
    'uefi64_unified': (unified_direct, 'EL64', LOADER_PE, '0x2', MEDIA_PATH_LINE),
    'uefi64_unified_systemd_boot': (unified_systemd_boot, 'EL64', LOADER_PE, '0x2', MEDIA_PATH_LINE),
    'uefi64_cd_family_efi': (family_efi64, 'EL64', LOADER_CD_FAMILY, '0x2', None),
}


def loader_case(name):
    boot, firmware, loader, secure_boot, stub_line = LOADERS[name]

    def run(ctx):
        disk = initrd_blob(name)
        status, text, cmdline = boot(ctx, disk)
        facts = passed(status, text)
        if firmware != 'none':
            efi.no_stub_errors(text)
        want = {'loader': loader, 'cmdline': cmdline, 'efi': firmware, 'secure_boot': secure_boot}
        for key, value in want.items():
            check(facts.get(key) == value, f'TK {key}={facts.get(key)}, expected {value}')
        _, size, crc = efi.initrd_fact(facts)
        check(size == len(disk), f'initrd size {size:#x}, the file has {len(disk):#x}')
        check(crc == zlib.crc32(disk), f'initrd crc32 {crc:#x}, the file\'s is {zlib.crc32(disk):#x}')
        if stub_line:
            check(stub_line in efi.stub_lines(text), f'no "{stub_line}" line')
            efi.table_equals_ramdisk(facts)
        efi.show_stub(text)
        efi.show(facts, *want, 'initrd')
        print(f'  host: initrd size {len(disk):#x} crc32 {zlib.crc32(disk):#x}; ' +
              ', '.join(f'{k} {v!r}' for k, v in want.items()))
    return run


CASES = {name: loader_case(name) for name in LOADERS}


def main():
    return bootlib.case_main(CASES, ('image',), log_strip=efi.ANSI)


if __name__ == '__main__':
    sys.exit(main())
