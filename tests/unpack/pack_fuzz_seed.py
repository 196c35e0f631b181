#!/usr/bin/env python3
"""Writes the pack_fuzz seed: a small kernel ELF the packer accepts, with
what every step reads. Two PT_LOAD segments that move with the kernel (text
R+X at the 16 MiB base, data R+W with zero-initialised bytes after it), each
placed below its file bytes, and one relocation section over a symbol table
holding one relocation of each list (no section names: the packer
names a section only in a refusal): a 64-bit field aimed at the text, a
PC-relative field aimed at an absolute value (the inverse list) and a 32-bit
field aimed at the data.

usage: pack_fuzz_seed.py OUT
"""
import struct
import sys

LOAD_PHYS = 0x1000000
LINK_VIRT = 0xffffffff81000000
ALIGN = 0x200000

TEXT_OFF, TEXT_DEST, TEXT_SIZE = 0xb0, 0x00, 0x20
DATA_OFF, DATA_DEST, DATA_SIZE, DATA_MEM = 0xd0, 0x40, 0x10, 0x40
RELA_OFF = 0xe0
R_64, R_PC32, R_32S = 1, 2, 11


def phdr(flags, off, dest, filesz, memsz):
    return struct.pack('<IIQQQQQQ', 1, flags, off, LINK_VIRT + dest, LOAD_PHYS + dest, filesz, memsz,
                       ALIGN)


def shdr(name, typ, flags, addr, off, size, link=0, info=0, align=1, entsize=0):
    return struct.pack('<IIQQQQIIQQ', name, typ, flags, addr, off, size, link, info, align, entsize)


def main():
    relas = b''.join(struct.pack('<QQq', LINK_VIRT + at, sym << 32 | typ, 0)
                     for at, sym, typ in ((0x10, 1, R_64), (0x18, 0, R_PC32), (DATA_DEST + 8, 2, R_32S)))
    syms = bytes(24) + b''.join(struct.pack('<IBBHQQ', 0, 0, 0, shndx, LINK_VIRT + dest, 0)
                                for shndx, dest in ((1, TEXT_DEST), (2, DATA_DEST)))
    sym_off = RELA_OFF + len(relas)
    sh_off = sym_off + len(syms)
    sections = b''.join((
        shdr(0, 0, 0, 0, 0, 0),
        shdr(0, 1, 6, LINK_VIRT + TEXT_DEST, TEXT_OFF, TEXT_SIZE, align=16),
        shdr(0, 1, 3, LINK_VIRT + DATA_DEST, DATA_OFF, DATA_SIZE, align=16),
        shdr(0, 4, 0x40, 0, RELA_OFF, len(relas), link=4, info=1, align=8, entsize=24),
        shdr(0, 2, 0, 0, sym_off, len(syms), info=1, align=8, entsize=24)))
    ehdr = struct.pack('<4sBBBB8xHHIQQQIHHHHHH', b'\x7fELF', 2, 1, 1, 0, 2, 62, 1, LINK_VIRT + TEXT_DEST,
                       64, sh_off, 0, 64, 56, 2, 64, 5, 0)
    ehdr = ehdr[:0x18] + struct.pack('<Q', LOAD_PHYS + TEXT_DEST) + ehdr[0x20:]
    out = bytearray(sh_off)
    out[0:64] = ehdr
    out[64:176] = phdr(5, TEXT_OFF, TEXT_DEST, TEXT_SIZE, TEXT_SIZE) + \
        phdr(6, DATA_OFF, DATA_DEST, DATA_SIZE, DATA_MEM)
    out[TEXT_OFF:TEXT_OFF + TEXT_SIZE] = bytes((0x90 + i) & 0xff for i in range(TEXT_SIZE))
    out[DATA_OFF:DATA_OFF + DATA_SIZE] = bytes((0x30 + 3 * i) & 0xff for i in range(DATA_SIZE))
    out[RELA_OFF:sym_off] = relas
    out[sym_off:sh_off] = syms
    out += sections
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
