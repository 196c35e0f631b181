#!/usr/bin/env python3
"""Lays out the bootable image file.

Inputs: the linked real-mode setup program (ELF32, addresses = offsets in the
setup segment = image file offsets, setup header at 0x1f1) and the linked
protected-mode part (ELF64, position-independent, _head = protected-mode
start). Output: the image file

  0x0000  boot sector stub: MZ header, PE signature, COFF and PE32+ optional
          headers, section table, 0xff fill up to 0x1f0
  0x01f1  setup header (from the setup program, derived fields filled here)
  ...     the rest of the setup program; the .compat record on a 4 KiB
          boundary; zero fill to the next 4 KiB boundary (the setup area)
  area    the protected-mode part up to the end of its initialised data

and every value derived from where things landed: setup_sects, syssize,
payload_offset/payload_length, init_size, handover_offset,
kernel_info_offset, the .compat entry, the PE sizes and entry point.

usage: image_layout.py --setup SETUP.elf --pm PM.elf --constants payload.constants
                       --out IMAGE [--map MAP]
"""
import argparse
import struct
import sys

from tool_io import ToolError, read_input, write_outputs

SECTOR = 512
PAGE = 0x1000
FILE_ALIGN = 0x200
HDR_START = 0x1f1
HDR_END = 0x26c
PM_64BIT_ENTRY = 0x200
KERNEL_LOAD_PHYS = 0x1000000
SETUP_SIGNATURE = 0x5a5aaa55
BOOT_IMAGE_MAGIC = 0x818223cd
PE_OFFSET = 0x40
SECTION_TABLE = 0xf8
STUB_FILL_START = 0x198

# setup_header fields: offset -> (size, name)
HDR_FIELDS = {
    0x1f1: (1, 'setup_sects'), 0x1f2: (2, 'root_flags'), 0x1f4: (4, 'syssize'),
    0x1f8: (2, 'ram_size'), 0x1fa: (2, 'vid_mode'), 0x1fc: (2, 'root_dev'),
    0x1fe: (2, 'boot_flag'), 0x202: (4, 'header'), 0x206: (2, 'version'),
    0x208: (4, 'realmode_swtch'), 0x20c: (2, 'start_sys_seg'),
    0x20e: (2, 'kernel_version'), 0x210: (1, 'type_of_loader'),
    0x211: (1, 'loadflags'), 0x212: (2, 'setup_move_size'),
    0x214: (4, 'code32_start'), 0x218: (4, 'ramdisk_image'),
    0x21c: (4, 'ramdisk_size'), 0x220: (4, 'bootsect_kludge'),
    0x224: (2, 'heap_end_ptr'), 0x226: (1, 'ext_loader_ver'),
    0x227: (1, 'ext_loader_type'), 0x228: (4, 'cmd_line_ptr'),
    0x22c: (4, 'initrd_addr_max'), 0x230: (4, 'kernel_alignment'),
    0x234: (1, 'relocatable_kernel'), 0x235: (1, 'min_alignment'),
    0x236: (2, 'xloadflags'), 0x238: (4, 'cmdline_size'),
    0x23c: (4, 'hardware_subarch'), 0x240: (8, 'hardware_subarch_data'),
    0x248: (4, 'payload_offset'), 0x24c: (4, 'payload_length'),
    0x250: (8, 'setup_data'), 0x258: (8, 'pref_address'),
    0x260: (4, 'init_size'), 0x264: (4, 'handover_offset'),
    0x268: (4, 'kernel_info_offset'),
}
HDR_OFFSET = {name: off for off, (size, name) in HDR_FIELDS.items()}

# Values every image stores (the derived ones are computed below).
HDR_CONSTANTS = {
    'root_flags': 1, 'ram_size': 0, 'vid_mode': 0xffff, 'root_dev': 0,
    'boot_flag': 0xaa55, 'header': 0x53726448, 'version': 0x020f,
    'realmode_swtch': 0, 'start_sys_seg': 0x1000, 'type_of_loader': 0,
    'loadflags': 0x01, 'setup_move_size': 0x8000, 'code32_start': 0x100000,
    'ramdisk_image': 0, 'ramdisk_size': 0, 'bootsect_kludge': 0,
    'ext_loader_ver': 0, 'ext_loader_type': 0, 'cmd_line_ptr': 0,
    'initrd_addr_max': 0x7fffffff, 'kernel_alignment': 0x200000,
    'relocatable_kernel': 1, 'min_alignment': 0x15, 'xloadflags': 0x7f,
    'cmdline_size': 0x7ff, 'hardware_subarch': 0, 'hardware_subarch_data': 0,
    'setup_data': 0, 'pref_address': KERNEL_LOAD_PHYS,
}

SCN_SETUP = 0x42000040   # initialised data, discardable, readable
SCN_TEXT = 0x60000020    # code, executable, readable
SCN_DATA = 0xc0000040    # initialised data, readable, writable


class LayoutError(ToolError):
    pass


def align_up(v, a):
    return (v + a - 1) & ~(a - 1)


class Elf:
    """The little this tool needs of an ELF file: allocated sections and
    symbols."""

    def __init__(self, path):
        self.data = read_input(path)
        d = self.data
        if len(d) < 4 or d[:4] != b'\x7fELF':
            raise LayoutError(f'{path}: not an ELF file')
        if d[4] not in (1, 2) or len(d) < (0x40 if d[4] == 2 else 0x34):
            raise LayoutError(f'{path}: truncated or malformed ELF file header')
        self.is64 = d[4] == 2
        if self.is64:
            (shoff,) = struct.unpack_from('<Q', d, 0x28)
            shentsize, shnum, shstrndx = struct.unpack_from('<HHH', d, 0x3a)
        else:
            (shoff,) = struct.unpack_from('<I', d, 0x20)
            shentsize, shnum, shstrndx = struct.unpack_from('<HHH', d, 0x2e)
        want = 0x40 if self.is64 else 0x28
        if shentsize != want:
            raise LayoutError(f'{path}: section headers are {shentsize} bytes, expected {want}')
        if shoff + shnum * shentsize > len(d):
            raise LayoutError(f'{path}: section-header table runs past the end of the file')
        if shstrndx >= shnum:
            raise LayoutError(f'{path}: section-name table index {shstrndx} is not a section '
                              f'(the file has {shnum})')
        self.sections = []
        for i in range(shnum):
            o = shoff + i * shentsize
            if self.is64:
                name, typ, flags, addr, off, size, link, info, align, entsize = \
                    struct.unpack_from('<IIQQQQIIQQ', d, o)
            else:
                name, typ, flags, addr, off, size, link, info, align, entsize = \
                    struct.unpack_from('<IIIIIIIIII', d, o)
            if typ != 8 and off + size > len(d):  # all but SHT_NOBITS hold file bytes
                raise LayoutError(f'{path}: section {i} runs past the end of the file')
            self.sections.append(dict(name=name, type=typ, flags=flags, addr=addr,
                                      off=off, size=size, link=link, entsize=entsize))
        strtab = self.sections[shstrndx]
        for s in self.sections:
            s['name'] = self._str(path, strtab, s['name'])
        self.symbols = {}
        sym_size = 24 if self.is64 else 16
        for s in self.sections:
            if s['type'] != 2:  # SHT_SYMTAB
                continue
            if s['entsize'] != sym_size or s['link'] >= shnum:
                raise LayoutError(f'{path}: symbol table {s["name"]} is malformed')
            names = self.sections[s['link']]
            for j in range(s['size'] // s['entsize']):
                o = s['off'] + j * s['entsize']
                if self.is64:
                    nm, info, other, shndx, value, size = struct.unpack_from('<IBBHQQ', d, o)
                else:
                    nm, value, size, info, other, shndx = struct.unpack_from('<IIIBBH', d, o)
                if shndx == 0:
                    continue  # undefined (a weak reference that nobody defined)
                name = self._str(path, names, nm)
                bind = info >> 4
                if name and (name not in self.symbols or bind != 2):
                    self.symbols[name] = (value, size)

    def _str(self, path, sec, off):
        start = sec['off'] + off
        end = self.data.find(b'\0', start, sec['off'] + sec['size'])
        if off >= sec['size'] or end < 0:
            raise LayoutError(f'{path}: name offset {off:#x} lies outside its string table')
        try:
            return self.data[start:end].decode('ascii')
        except UnicodeDecodeError:
            raise LayoutError(f'{path}: name at offset {off:#x} of its string table is not ASCII')

    def sym(self, name):
        if name not in self.symbols:
            raise LayoutError(f'symbol {name} not found')
        return self.symbols[name][0]

    def sym_size(self, name):
        self.sym(name)
        return self.symbols[name][1]

    def flat(self, start, end):
        """The bytes of [start, end) as loaded: PROGBITS sections copied,
        everything else zero."""
        if end < start:
            raise LayoutError(f'the loaded range [{start:#x}, {end:#x}) is empty')
        out = bytearray(end - start)
        for s in self.sections:
            if not (s['flags'] & 2) or s['type'] != 1 or s['size'] == 0:
                continue  # only allocated PROGBITS
            if s['addr'] < start or s['addr'] + s['size'] > end:
                raise LayoutError(f'section {s["name"]} at {s["addr"]:#x} lies outside '
                                  f'[{start:#x}, {end:#x})')
            o = s['addr'] - start
            out[o:o + s['size']] = self.data[s['off']:s['off'] + s['size']]
        return out

    def progbits_end(self):
        ends = [s['addr'] + s['size'] for s in self.sections
                if (s['flags'] & 2) and s['type'] == 1 and s['size']]
        if not ends:
            raise LayoutError('an input has no loaded bytes')
        return max(ends)


def put(buf, off, fmt, *values):
    struct.pack_into('<' + fmt, buf, off, *values)


def get(buf, off, fmt):
    return struct.unpack_from('<' + fmt, buf, off)[0]


FMT = {1: 'B', 2: 'H', 4: 'I', 8: 'Q'}


def hdr_get(buf, name):
    off = HDR_OFFSET[name]
    return get(buf, off, FMT[HDR_FIELDS[off][0]])


def hdr_put(buf, name, value):
    off = HDR_OFFSET[name]
    size = HDR_FIELDS[off][0]
    if value < 0 or value >= 1 << (8 * size):
        raise LayoutError(f'{name} = {value:#x} does not fit in {size} bytes')
    put(buf, off, FMT[size], value)


def read_constants(path):
    """The payload packer's key=value file (numbers in hexadecimal)."""
    try:
        text = read_input(path).decode('ascii')
    except UnicodeDecodeError:
        raise LayoutError(f'{path}: not a text file of key=value lines')
    values = {}
    for line in text.splitlines():
        line = line.strip()
        if line and not line.startswith('#') and '=' in line:
            k, val = line.split('=', 1)
            try:
                values[k] = int(val, 16)
            except ValueError:
                values[k] = val
    return values


def layout(setup, pm, constants):
    v = {}
    # --- the setup area ---
    setup_init_end = setup.progbits_end()
    sig = setup.sym('setup_signature')
    if sig + 4 != setup_init_end:
        raise LayoutError('setup_signature must be the last initialised word of the setup program')
    area = align_up(setup_init_end, PAGE)
    compat = setup.sym('compat_entry_records')
    if compat % PAGE or not (PAGE < compat < area):
        raise LayoutError(f'.compat record at {compat:#x}: must lie on a 4 KiB boundary '
                          f'between 0x1000 and the end of the setup area {area:#x}')
    setup_bytes = setup.flat(HDR_START, area)

    # --- the protected-mode part ---
    head = pm.sym('_head')
    rel = lambda name: pm.sym(name) - head
    if rel('head32_start') != 0 or rel('head64_start') != PM_64BIT_ENTRY:
        raise LayoutError('head32_start must be at offset 0 and head64_start at 0x200')
    data_off = rel('_data')
    data_end = rel('_edata')
    span = align_up(rel('_end'), PAGE)
    if data_off % PAGE or data_end % FILE_ALIGN:
        raise LayoutError('initialised data must start on 4 KiB and end on 0x200 bytes')
    pm_bytes = pm.flat(head, head + data_end)

    image = bytearray(area + len(pm_bytes))
    image[HDR_START:area] = setup_bytes
    image[area:] = pm_bytes

    # --- the payload and the records the header points at ---
    payload_off = rel('kernel_payload')
    payload_len = pm.sym_size('kernel_payload')
    cons_off = rel('payload_build_constants')
    for name, off, size in (('kernel_payload', payload_off, payload_len),
                            ('payload_build_constants', cons_off, 24)):
        if off < 0 or off + size > len(pm_bytes):
            raise LayoutError(f'{name} lies outside the initialised protected-mode part')
    payload = pm_bytes[payload_off:payload_off + payload_len]
    if payload_len < 18 or payload[:3] != b'\x1f\x8b\x08':
        raise LayoutError('kernel_payload is not a gzip member')
    isize = get(payload, payload_len - 4, 'I')
    footprint, text_size, in_len, out_len = struct.unpack_from('<QQII', pm_bytes, cons_off)
    if in_len != payload_len:
        raise LayoutError(f'payload_input_length {in_len:#x} != payload size {payload_len:#x}')
    if out_len != isize:
        raise LayoutError(f'payload_output_length {out_len:#x} != gzip ISIZE {isize:#x}')
    for name, value in (('payload_input_length', in_len), ('payload_output_length', out_len),
                        ('kernel_image_footprint', footprint)):
        if constants.get(name) != value:
            raise LayoutError(f'{name}: the packer says {constants.get(name)}, the image {value:#x}')
    if not isinstance(constants.get('extraction_margin'), int):
        raise LayoutError('the payload constants give no hexadecimal extraction_margin')
    kinfo_off = rel('kernel_info')
    if pm_bytes[kinfo_off:kinfo_off + 4] != b'KvBx' or kinfo_off % 4:
        raise LayoutError('kernel_info is not a 4-byte aligned "KvBx" record')
    handover64 = rel('efi64_handover_entry')
    if rel('efi32_handover_entry') != handover64 - 0x200:
        raise LayoutError('the 32-bit hand-over entry must lie 0x200 bytes before the 64-bit one')
    pe_entry = area + rel('efi_image_entry')
    compat_entry = area + rel('efi32_image_entry')

    # --- setup header ---
    for name, want in HDR_CONSTANTS.items():
        if hdr_get(image, name) != want:
            raise LayoutError(f'setup header {name} = {hdr_get(image, name):#x}, expected {want:#x}')
    if image[0x200] != 0xeb or 0x202 + image[0x201] != setup.sym('realmode_start'):
        raise LayoutError('the jump at 0x200 must be a short jump to realmode_start')
    if hdr_get(image, 'kernel_version') + 0x200 != setup.sym('kernel_version_text'):
        raise LayoutError('kernel_version does not point at the version text')
    # init_size: the larger of the kernel's footprint and the image's span plus
    # the packer's extraction margin (the inflated output, growing from the
    # buffer's start, stays below the compressed input still to be read).
    init_size = max(footprint, span + constants['extraction_margin'])
    derived = {
        'setup_sects': area // SECTOR - 1,
        'syssize': len(pm_bytes) // 16,
        'payload_offset': payload_off,
        'payload_length': payload_len,
        'init_size': init_size,
        'handover_offset': handover64 - PM_64BIT_ENTRY,
        'kernel_info_offset': kinfo_off,
    }
    for name, value in derived.items():
        hdr_put(image, name, value)

    # --- .compat: {type 1, size 8, machine i386, entry} then a type-0 record ---
    if image[compat:compat + 4] != b'\x01\x08\x4c\x01':
        raise LayoutError('.compat does not begin with the i386 entry record')
    put(image, compat + 4, 'I', compat_entry)

    # --- boot sector stub and PE/COFF headers ---
    text_size_pe = data_off        # .text: protected-mode start up to .data
    data_vsize = span - data_off
    data_raw = data_end - data_off
    image_size = area + span
    stub = bytearray(HDR_START)
    stub[0:2] = b'MZ'
    put(stub, 0x38, 'I', BOOT_IMAGE_MAGIC)
    put(stub, 0x3c, 'I', PE_OFFSET)
    stub[0x40:0x44] = b'PE\0\0'
    put(stub, 0x44, 'HHIIIHH', 0x8664, 4, 0, 0, 1, 0xa0, 0x206)
    put(stub, 0x58, 'HBBIIIIIQIIHHHHHHIIIIHHQQQQII',
        0x20b, 0x02, 0x14,                # magic, linker version 2.20
        text_size_pe, data_vsize, 0,      # sizes of code, initialised, uninitialised data
        pe_entry, area,                   # entry point, base of code
        0, PAGE, FILE_ALIGN,              # image base, section and file alignment
        0, 0, 3, 0, 0, 0,                 # OS, image (3.0), subsystem versions
        0, image_size, PAGE, 0,           # win32 version, image size, headers size, checksum
        10, 0x100,                        # EFI application, NX compatible
        0, 0, 0, 0, 0, 6)                 # stack/heap sizes, loader flags, 6 directories
    # data directories at 0xc8 stay 0: no exports, imports, resources,
    # exceptions, relocations; no signature table until the image is signed.
    sections = [
        (b'.setup', compat - PAGE, PAGE, compat - PAGE, SCN_SETUP),
        (b'.compat', area - compat, compat, area - compat, SCN_SETUP),
        (b'.text', text_size_pe, area, text_size_pe, SCN_TEXT),
        (b'.data', data_vsize, area + data_off, data_raw, SCN_DATA),
    ]
    for i, (name, vsize, va, raw, flags) in enumerate(sections):
        put(stub, SECTION_TABLE + 40 * i, '8sIIIIIIHHI', name, vsize, va, raw, va, 0, 0, 0, 0, flags)
    stub[STUB_FILL_START:HDR_START] = b'\xff' * (HDR_START - STUB_FILL_START)
    image[0:HDR_START] = stub

    v.update(derived)
    v.update(setup_area=area, pm_start=area, pe_entry=pe_entry, compat_entry=compat_entry,
             compat_offset=compat, image_span=span, size_of_image=image_size,
             size_of_code=text_size_pe, size_of_init_data=data_vsize,
             data_offset=area + data_off, data_raw=data_raw,
             payload_file_offset=area + payload_off, payload_isize=isize,
             kernel_image_footprint=footprint, kernel_info_file_offset=area + kinfo_off,
             handover64_file_offset=area + handover64, file_size=len(image),
             extraction_margin=constants['extraction_margin'])
    return image, v


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--setup', required=True)
    p.add_argument('--pm', required=True)
    p.add_argument('--constants', required=True, help="the payload packer's payload.constants")
    p.add_argument('--out', required=True)
    p.add_argument('--map')
    a = p.parse_args()
    try:
        image, values = layout(Elf(a.setup), Elf(a.pm), read_constants(a.constants))
        files = [(a.out, bytes(image))]
        if a.map:
            files.append((a.map, ''.join(f'{k}={val:#x}\n' for k, val in values.items()).encode()))
        write_outputs(files)
    except ToolError as e:
        print(f'image_layout: {e}', file=sys.stderr)
        return 1
    return 0

if __name__ == '__main__':
    sys.exit(main())
