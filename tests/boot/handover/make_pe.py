#!/usr/bin/env python3
"""Turns the hand-over test loader's ELF link (one loadable segment, no
relocations) into an EFI application: a PE32+ image for an x86-64 ELF, a
PE32 image for an i386 ELF, with one section and no base relocations. The
link keeps its relocations (-Wl,-q) so that this tool can refuse any that
would leave an absolute address in the image.

usage: make_pe.py ELF IMAGE_BASE OUT.efi
"""
import struct
import sys

SECTION_ALIGN = 0x1000
FILE_ALIGN = 0x200
HEADERS = 0x400
SUBSYSTEM_EFI_APP = 10


def align(v, a):
    return (v + a - 1) & ~(a - 1)


def elf_segments(data):
    if data[:4] != b'\x7fELF':
        sys.exit('make_pe: not an ELF file')
    is64 = data[4] == 2
    if is64:
        e_type, machine, _, entry, phoff = struct.unpack_from('<HHIQQ', data, 16)
        phentsize, phnum = struct.unpack_from('<HH', data, 54)
    else:
        e_type, machine, _, entry, phoff = struct.unpack_from('<HHIII', data, 16)
        phentsize, phnum = struct.unpack_from('<HH', data, 42)
    segs = []
    for i in range(phnum):
        off = phoff + i * phentsize
        if is64:
            p_type, _, p_offset, p_vaddr, _, p_filesz, p_memsz = struct.unpack_from('<IIQQQQQ', data, off)
        else:
            p_type, p_offset, p_vaddr, _, p_filesz, p_memsz = struct.unpack_from('<IIIIII', data, off)
        if p_type == 2:
            sys.exit('make_pe: the link has a dynamic segment (relocations would be lost)')
        if p_type == 1 and p_memsz:
            segs.append((p_vaddr, data[p_offset:p_offset + p_filesz], p_memsz))
    return is64, machine, entry, segs


# Relocation types that leave nothing to fix when the image moves.
RELATIVE_TYPES = {
    True: {2: 'R_X86_64_PC32', 4: 'R_X86_64_PLT32'},
    False: {2: 'R_386_PC32', 4: 'R_386_PLT32', 9: 'R_386_GOTOFF', 10: 'R_386_GOTPC'},
}


def check_relocations(data, is64):
    if is64:
        shoff, = struct.unpack_from('<Q', data, 40)
        shentsize, shnum = struct.unpack_from('<HH', data, 58)
    else:
        shoff, = struct.unpack_from('<I', data, 32)
        shentsize, shnum = struct.unpack_from('<HH', data, 46)
    fmt = '<IIQQQQIIQQ' if is64 else '<IIIIIIIIII'
    sections = [struct.unpack_from(fmt, data, shoff + i * shentsize) for i in range(shnum)]
    for _, sh_type, _, _, sh_offset, sh_size, _, target, _, entsize in sections:
        # Only relocations of loaded sections matter (not of debug data).
        if sh_type not in (4, 9) or not entsize or not sections[target][2] & 2:
            continue
        for r in range(sh_offset, sh_offset + sh_size, entsize):
            if is64:
                info, = struct.unpack_from('<Q', data, r + 8)
                kind = info & 0xffffffff
            else:
                info, = struct.unpack_from('<I', data, r + 4)
                kind = info & 0xff
            if kind not in RELATIVE_TYPES[is64]:
                sys.exit(f'make_pe: relocation of type {kind} would need a fixup when the image moves')


def main():
    elf_path, base, out = sys.argv[1], int(sys.argv[2], 0), sys.argv[3]
    with open(elf_path, 'rb') as f:
        data = f.read()
    is64, machine, entry, segs = elf_segments(data)
    check_relocations(data, is64)
    if len(segs) != 1:
        sys.exit(f'make_pe: expected one loadable segment, found {len(segs)}')
    vaddr, body, memsz = segs[0]
    rva = vaddr - base
    if rva != SECTION_ALIGN:
        sys.exit(f'make_pe: segment at {vaddr:#x}, expected image base + {SECTION_ALIGN:#x}')
    raw_size = align(len(body), FILE_ALIGN)
    image_size = align(rva + memsz, SECTION_ALIGN)

    dos = bytearray(0x40)
    dos[0:2] = b'MZ'
    struct.pack_into('<I', dos, 0x3c, 0x40)
    n_dirs = 16
    if is64:
        opt = struct.pack('<HBBIIIII', 0x20b, 0, 0, raw_size, 0, 0, entry - base, rva)
        opt += struct.pack('<Q', base)
    else:
        opt = struct.pack('<HBBIIIIII', 0x10b, 0, 0, raw_size, 0, 0, entry - base, rva, rva)
        opt += struct.pack('<I', base)
    opt += struct.pack('<IIHHHHHHIIIIHH', SECTION_ALIGN, FILE_ALIGN, 0, 0, 0, 0, 0, 0, 0,
                       image_size, HEADERS, 0, SUBSYSTEM_EFI_APP, 0)
    stack = struct.pack('<QQQQ', 0x10000, 0x10000, 0, 0) if is64 else struct.pack('<IIII', 0x10000, 0x10000, 0, 0)
    opt += stack + struct.pack('<II', 0, n_dirs) + bytes(8 * n_dirs)
    machine_pe = 0x8664 if is64 else 0x14c
    # Executable image; large-address aware (PE32+) or 32-bit machine (PE32).
    characteristics = 0x0022 if is64 else 0x0102
    coff = struct.pack('<HHIIIHH', machine_pe, 1, 0, 0, 0, len(opt), characteristics)
    # One section: code, initialised data, readable, writable, executable.
    section = struct.pack('<8sIIIIIIHHI', b'.text', memsz, rva, raw_size, HEADERS, 0, 0, 0, 0, 0xe0000060)
    head = bytes(dos) + b'PE\0\0' + coff + opt + section
    if len(head) > HEADERS:
        sys.exit('make_pe: headers too large')
    image = head + bytes(HEADERS - len(head)) + body + bytes(raw_size - len(body))
    with open(out, 'wb') as f:
        f.write(image)
    return 0


if __name__ == '__main__':
    sys.exit(main())
