#!/usr/bin/env python3
"""Writes SIZE bytes of real machine code: the .text sections of the ELF
libraries named, in the order given, concatenated and cut at SIZE.

usage: machine_code_blob.py OUT SIZE LIBRARY...
"""
import os
import struct
import sys


def text_section(path):
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] != b'\x7fELF' or data[4] != 2 or data[5] != 1:
        raise ValueError(f'{path}: not a little-endian ELF64 file')
    shoff, = struct.unpack_from('<Q', data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3a)

    def shdr(i):
        name, _, _, _, off, size = struct.unpack_from('<IIQQQQ', data, shoff + i * shentsize)
        return name, off, size

    _, str_off, _ = shdr(shstrndx)
    for i in range(shnum):
        name, off, size = shdr(i)
        end = data.index(b'\0', str_off + name)
        if data[str_off + name:end] == b'.text':
            return data[off:off + size]
    raise ValueError(f'{path}: no .text section')


def main():
    if len(sys.argv) < 4:
        sys.exit('usage: machine_code_blob.py OUT SIZE LIBRARY...')
    out, size = sys.argv[1], int(sys.argv[2], 0)
    blob = bytearray()
    try:
        for lib in sys.argv[3:]:
            blob += text_section(lib)
            if len(blob) >= size:
                break
    except (OSError, ValueError, struct.error) as e:
        sys.exit(f'machine_code_blob.py: {e}')
    if len(blob) < size:
        sys.exit(f'machine_code_blob.py: the libraries hold only {len(blob)} bytes of code, '
                 f'{size} wanted')
    tmp = out + '.tmp'
    with open(tmp, 'wb') as f:
        f.write(blob[:size])
    os.replace(tmp, out)


if __name__ == '__main__':
    main()
