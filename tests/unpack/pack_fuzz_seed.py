#!/usr/bin/env python3
"""Writes the pack_fuzz seed: a small kernel ELF the packer accepts, with
what every step reads. Two PT_LOAD segments that move with the kernel (text
R+X at the 16 MiB base, data R+W with zero-initialised bytes after it), each
placed below its file bytes, and one relocation section over a symbol table
holding one relocation of each list: a 64-bit field aimed at the text, a
PC-relative field aimed at an absolute value (the inverse list) and a 32-bit
field aimed at the data.

usage: pack_fuzz_seed.py OUT
"""
import struct
import sys

LOAD_PHYS = 0x1000000
LINK_VIRT = 0xffffffff81000000
ALIGN = 0x200000

TEXT_OFF, TEXT_DEST, TEXT_SIZE = 0x200, 0x000, 0x40
DATA_OFF, DATA_DEST, DATA_SIZE, DATA_MEM = 0x240, 0x100, 0x40, 0x80
RELA_OFF = 0x280
R_64, R_PC32, R_32S = 1, 2, 11


def phdr(flags, off, dest, filesz, memsz):
    return struct.pack('<IIQQQQQQ', 1, flags, off, LINK_VIRT + dest, LOAD_PHYS + dest, filesz, memsz,
                       ALIGN)


def shdr(name, typ, flags, addr, off, size, link=0, info=0, align=1, entsize=0):
    return struct.pack('<IIQQQQIIQQ', name, typ, flags, addr, off, size, link, info, align, entsize)


def main():
    relas = b''.join(struct.pack('<QQq', LINK_VIRT + at, sym << 32 | typ, 0)
                     for at, sym, typ in ((0x10, 1, R_64), (0x20, 0, R_PC32), (DATA_DEST + 8, 2, R_32S)))
    syms = bytes(24) + b''.join(struct.pack('<IBBHQQ', 0, 0, 0, shndx, LINK_VIRT + dest, 0)
                                for shndx, dest in ((1, TEXT_DEST), (2, DATA_DEST)))
    sym_off = RELA_OFF + len(relas)
    names = b'\0.text\0.data\0.rela.text\0.symtab\0.shstrtab\0'
    str_off = sym_off + len(syms)
    sh_off = (str_off + len(names) + 7) & ~7
    sections = b''.join((
        shdr(0, 0, 0, 0, 0, 0),
        shdr(1, 1, 6, LINK_VIRT + TEXT_DEST, TEXT_OFF, TEXT_SIZE, align=16),
        shdr(7, 1, 3, LINK_VIRT + DATA_DEST, DATA_OFF, DATA_SIZE, align=16),
        shdr(13, 4, 0x40, 0, RELA_OFF, len(relas), link=4, info=1, align=8, entsize=24),
        shdr(24, 2, 0, 0, sym_off, len(syms), link=5, info=1, align=8, entsize=24),
        shdr(32, 3, 0, 0, str_off, len(names))))
    ehdr = struct.pack('<4sBBBB8xHHIQQQIHHHHHH', b'\x7fELF', 2, 1, 1, 0, 2, 62, 1, LINK_VIRT + TEXT_DEST,
                       64, sh_off, 0, 64, 56, 2, 64, 6, 5)
    ehdr = ehdr[:0x18] + struct.pack('<Q', LOAD_PHYS + TEXT_DEST) + ehdr[0x20:]
    out = bytearray(sh_off)
    out[0:64] = ehdr
    out[64:176] = phdr(5, TEXT_OFF, TEXT_DEST, TEXT_SIZE, TEXT_SIZE) + \
        phdr(6, DATA_OFF, DATA_DEST, DATA_SIZE, DATA_MEM)
    out[TEXT_OFF:TEXT_OFF + TEXT_SIZE] = bytes((0x90 + i) & 0xff for i in range(TEXT_SIZE))
    out[DATA_OFF:DATA_OFF + DATA_SIZE] = bytes((0x30 + 3 * i) & 0xff for i in range(DATA_SIZE))
    out[RELA_OFF:sym_off] = relas
    out[sym_off:str_off] = syms
    out[str_off:str_off + len(names)] = names
    out += sections
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
