#!/usr/bin/env python3
"""Checks of the image file, made without the layout tool's code: the PE view
through objdump (-b pei-x86-64), the stored setup header values, the payload
and kernel_info where the header points, and the position independence of
the protected-mode part (two links at different bases, same bytes).

usage: image_check.py --list
       image_check.py --case NAME --image BOOTIMAGE [--pm PM.elf --rebased PM2.elf]
                      [--constants payload.constants]
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

from bootlib import Failure, check, symbols


def u(data, off, size):
    return int.from_bytes(data[off:off + size], 'little')


def pe_view(image):
    """Sections, entry point and data directories as objdump reads them."""
    out = subprocess.run(['objdump', '-x', '-b', 'pei-x86-64', image],
                         check=True, capture_output=True, text=True).stdout
    sections = []
    for m in re.finditer(r'^\s*\d+ (\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+2\*\*\d+\n\s*(.*)$',
                         out, re.M):
        sections.append(dict(name=m.group(1), size=int(m.group(2), 16), vma=int(m.group(3), 16),
                             off=int(m.group(5), 16), flags=m.group(6)))
    entry = int(re.search(r'^AddressOfEntryPoint\s+([0-9a-f]+)', out, re.M).group(1), 16)
    dirs = {}
    for m in re.finditer(r'^Entry ([0-9a-f]) ([0-9a-f]+) ([0-9a-f]+) (.*)$', out, re.M):
        dirs[int(m.group(1), 16)] = (int(m.group(2), 16), int(m.group(3), 16))
    return out, sections, entry, dirs


def case_pe(a, data):
    out, secs, entry, dirs = pe_view(a.image)
    check('file format pei-x86-64' in out, 'objdump does not read a PE32+ x86-64 image')
    check([s['name'] for s in secs] == ['.setup', '.compat', '.text', '.data'],
          f'sections {[s["name"] for s in secs]}')
    for s in secs:
        check(s['vma'] == s['off'], f'{s["name"]}: virtual address {s["vma"]:#x} != file offset {s["off"]:#x}')
    check(re.search(r'^ImageBase\s+0+$', out, re.M), 'image base is not 0')
    check(dirs[5] == (0, 0), 'base relocation directory not empty')
    check('.reloc' not in [s['name'] for s in secs], 'a .reloc section')
    check(all(dirs[i] == (0, 0) for i in range(4)), 'export/import/resource/exception directory set')
    text = secs[2]
    check(text['vma'] <= entry < text['vma'] + text['size'], f'entry point {entry:#x} outside .text')
    # The raw COFF/optional header values the table fixes.
    check(data[0:2] == b'MZ' and u(data, 0x38, 4) == 0x818223cd and u(data, 0x3c, 4) == 0x40,
          'MZ stub')
    check(all(b == 0 for b in data[2:0x38]), 'MZ header bytes up to 0x37 not zero')
    check(data[0x40:0x44] == b'PE\0\0', 'PE signature')
    machine, nsec, stamp, symptr, nsym, optsize, chars = struct.unpack_from('<HHIIIHH', data, 0x44)
    check((machine, nsec, stamp, symptr, nsym, optsize, chars) == (0x8664, 4, 0, 0, 1, 0xa0, 0x206),
          'COFF file header')
    check(u(data, 0x58, 2) == 0x20b and data[0x5a:0x5c] == b'\x02\x14', 'optional header magic/linker')
    check(u(data, 0x58 + 0x44, 2) == 10 and u(data, 0x58 + 0x46, 2) == 0x100, 'subsystem / DLL flags')
    check(u(data, 0x58 + 0x6c, 4) == 6, 'number of data directories')
    check(all(b == 0xff for b in data[0x198:0x1f1]), '0xff fill 0x198-0x1f0')
    print(f'pe: sections {[(s["name"], hex(s["vma"])) for s in secs]}, entry {entry:#x}, no relocations')


HDR_TABLE = {  # offset: (size, value) of the stored constants
    0x1f2: (2, 1), 0x1f8: (2, 0), 0x1fa: (2, 0xffff), 0x1fc: (2, 0), 0x1fe: (2, 0xaa55),
    0x200: (2, 0x6aeb), 0x202: (4, 0x53726448), 0x206: (2, 0x020f), 0x208: (4, 0),
    0x20c: (2, 0x1000), 0x210: (1, 0), 0x211: (1, 0x01), 0x212: (2, 0x8000),
    0x214: (4, 0x100000), 0x218: (4, 0), 0x21c: (4, 0), 0x220: (4, 0), 0x226: (1, 0),
    0x227: (1, 0), 0x228: (4, 0), 0x22c: (4, 0x7fffffff), 0x230: (4, 0x200000),
    0x234: (1, 1), 0x235: (1, 0x15), 0x236: (2, 0x7f), 0x238: (4, 0x7ff), 0x23c: (4, 0),
    0x240: (8, 0), 0x250: (8, 0), 0x258: (8, 0x1000000),
}


def elf_footprint(elf):
    """Bytes from the kernel's physical base (16 MiB) to the end of its last
    PT_LOAD segment in memory."""
    phoff, = struct.unpack_from('<Q', elf, 0x20)
    phnum, = struct.unpack_from('<H', elf, 0x38)
    end = 0
    for i in range(phnum):
        p_type, _, _, _, p_paddr, _, p_memsz, _ = struct.unpack_from('<IIQQQQQQ', elf, phoff + 56 * i)
        if p_type == 1:
            end = max(end, p_paddr - 0x1000000 + p_memsz)
    return end


def case_header(a, data):
    for off, (size, want) in HDR_TABLE.items():
        got = u(data, off, size)
        check(got == want, f'header at {off:#x}: {got:#x}, expected {want:#x}')
    _, secs, _, _ = pe_view(a.image)
    pm = (data[0x1f1] + 1) * 512
    check(pm == secs[2]['vma'], f'(setup_sects + 1) * 512 = {pm:#x} is not the start of .text')
    check(pm % 4096 == 0, 'setup area not a multiple of 4 KiB')
    check(data[pm:pm + 2] == b'\xfc\xfa', 'the 32-bit entry (CLD, CLI) is not at the protected-mode start')
    check(data[pm + 0x200:pm + 0x202] == b'\xfc\xfa', 'the 64-bit entry is not at +0x200')
    # A signed image ends in the signature table that the security
    # directory names; syssize and the sections end before it.
    signed_end = u(data, 0xe8, 4) or len(data)
    check(u(data, 0x1f4, 4) * 16 == signed_end - pm, 'syssize does not cover the protected-mode part')
    data_sec = secs[3]
    check(data_sec['off'] + data_sec['size'] == signed_end, '.data file part does not end the sections')
    vt = u(data, 0x20e, 2) + 0x200
    text = data[vt:data.index(b'\0', vt)]
    check(text and all(32 <= b < 127 for b in text) and b'#1 SMP PREEMPT_DYNAMIC' in text,
          f'version text {text!r}')
    heap_end = u(data, 0x224, 2)
    check(heap_end == 0x5c20, f'heap_end_ptr {heap_end:#x}, not SETUP_END + stack - 0x200 = 0x5c20')
    check(heap_end + 0x200 - 0x400 >= len(data[:pm].rstrip(b'\0')), 'heap_end_ptr inside the setup image')
    sig_end = len(data[:pm].rstrip(b'\0'))
    check(u(data, sig_end - 4, 4) == 0x5a5aaa55, 'setup_signature is not the last initialised word')
    compat = secs[1]['vma']
    check(data[compat:compat + 4] == b'\x01\x08\x4c\x01', '.compat record {1, 8, 0x14c}')
    centry = u(data, compat + 4, 4)
    check(secs[2]['vma'] <= centry < secs[2]['vma'] + secs[2]['size'], '.compat entry outside .text')
    check(all(b == 0 for b in data[compat + 8:compat + 16]), '.compat list not ended by a type-0 record')
    size_of_image = u(data, 0x58 + 0x38, 4)
    init_size = u(data, 0x260, 4)
    check(init_size >= size_of_image - pm, 'init_size below the image span')
    # The extraction margin from the payload the image carries, whichever
    # compressor made it: decompressed length (ISIZE) + 1/256 of it + 128 KiB
    # - compressed length (payload_length), rounded up to 4 KiB.
    in_len = u(data, 0x24c, 4)
    pay_off = pm + u(data, 0x248, 4)
    out_len = u(data, pay_off + in_len - 4, 4)
    margin = (max(out_len + out_len // 256 + 0x20000 - in_len, 0) + 0xfff) & ~0xfff
    # The kernel's footprint from the ELF file in the payload, and init_size
    # by the boot protocol's formula: the larger of the footprint and the
    # image span plus the margin.
    kernel = zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(bytes(data[pay_off:pay_off + in_len]))
    footprint = elf_footprint(kernel)
    want = max(footprint, size_of_image - pm + margin)
    check(init_size == want, f'init_size {init_size:#x}, expected {want:#x} (footprint {footprint:#x}, '
          f'span {size_of_image - pm:#x} + margin {margin:#x})')
    if a.constants:
        c = {}
        with open(a.constants) as f:
            for line in f:
                if '=' in line and not line.startswith('#'):
                    k, v = line.strip().split('=', 1)
                    c[k] = v
        check(int(c['extraction_margin'], 16) == margin,
              f'the packer states an extraction margin of {c["extraction_margin"]}, '
              f'the payload in the image needs {margin:#x}')
        check(int(c['kernel_image_footprint'], 16) == footprint,
              f'the packer states a footprint of {c["kernel_image_footprint"]}, the kernel needs {footprint:#x}')
        check(in_len == int(c['payload_input_length'], 16), 'payload_length')
    check(u(data, 0x264, 4) + pm + 0x200 < len(data), 'handover_offset outside the file')
    print(f'header: setup_sects {data[0x1f1]}, syssize {u(data, 0x1f4, 4):#x}, '
          f'init_size {init_size:#x}, version text {text.decode()!r}')


def case_payload(a, data):
    pm = (data[0x1f1] + 1) * 512
    off = pm + u(data, 0x248, 4)
    length = u(data, 0x24c, 4)
    check(data[off:off + 3] == b'\x1f\x8b\x08', 'no gzip member at protected-mode start + payload_offset')
    d = zlib.decompressobj(16 + zlib.MAX_WBITS)
    out = d.decompress(bytes(data[off:off + length]))
    check(d.eof and not d.unused_data, 'the gzip member does not end exactly at payload_length')
    check(len(out) == u(data, off + length - 4, 4), 'ISIZE does not match the decompressed length')
    check(out[:4] == b'\x7fELF', 'the payload does not hold an ELF file')
    z = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS, 8)
    zlib9 = len(z.compress(out) + z.flush())
    check(length < zlib9, f'the payload ({length:#x} bytes) is not smaller than zlib at level 9 '
          f'makes it ({zlib9:#x} bytes)')
    print(f'payload: gzip member at {off:#x}, {length:#x} bytes ({zlib9:#x} at zlib level 9), '
          f'{len(out):#x} decompressed')


def case_kernel_info(a, data):
    pm = (data[0x1f1] + 1) * 512
    off = pm + u(data, 0x268, 4)
    check(off % 4 == 0, 'kernel_info not 4-byte aligned')
    check(data[off:off + 4] == b'KvBx', 'no "KvBx" at protected-mode start + kernel_info_offset')
    check(struct.unpack_from('<III', data, off + 4) == (16, 16, 0x80000009), 'kernel_info values')
    print(f'kernel_info: "KvBx" at {off:#x}')


def flat(elf):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'flat.bin')
        subprocess.run(['objcopy', '-O', 'binary', elf, path], check=True)
        with open(path, 'rb') as f:
            return f.read()


def case_position_independent(a, data):
    def base(elf):
        return symbols(elf)['_head'][0]
    b1, b2 = base(a.pm), base(a.rebased)
    check(b1 != b2, 'the two links have the same base')
    x, y = flat(a.pm), flat(a.rebased)
    check(len(x) == len(y), 'the two links differ in size')
    diffs = [i for i in range(len(x)) if x[i] != y[i]]
    check(not diffs, f'{len(diffs)} bytes differ between bases {b1:#x} and {b2:#x}, first at {diffs[:1]}')
    pm = (data[0x1f1] + 1) * 512
    end = u(data, 0xe8, 4) or len(data)   # before a signature table
    check(data[pm:end] == x, 'the image\'s protected-mode part differs from the linked bytes')
    print(f'position independence: {len(x):#x} bytes identical at bases {b1:#x} and {b2:#x}')


CASES = {
    'pe_view': case_pe,
    'header_values': case_header,
    'payload_member': case_payload,
    'kernel_info': case_kernel_info,
    'position_independent': case_position_independent,
}


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--list', action='store_true')
    p.add_argument('--case')
    p.add_argument('--image')
    p.add_argument('--pm')
    p.add_argument('--rebased')
    p.add_argument('--constants')
    a = p.parse_args()
    if a.list:
        print(';'.join(CASES))
        return 0
    with open(a.image, 'rb') as f:
        data = f.read()
    try:
        CASES[a.case](a, data)
    except Failure as e:
        print(f'image check {a.case}: FAILED: {e}')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
