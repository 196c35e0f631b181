#!/usr/bin/env python3
"""Signing of the image file for UEFI Secure Boot.

  image_sign.py genkey KEY.pem CERT.pem
      makes a throwaway RSA-2048 key and a self-signed code-signing
      certificate with the openssl command line (kept in the build tree only;
      the key file is readable by its owner alone).
  image_sign.py sign KEY.pem CERT.pem IN OUT
      writes OUT: IN with an Authenticode signature table (one WIN_CERTIFICATE
      holding PKCS#7 SignedData, padded to 8 bytes) appended and named by the
      PE security directory, made by sbsign.

Bad input ends in one line naming the problem and a non-zero exit, and
leaves no output file.
"""
import os
import struct
import sys

from throwaway_key import make_key_pair
from tool_io import ToolError, read_input, run, signer_main, write_outputs

SUBJECT = "/O=Kestu image build/CN=Throwaway image signing key"
SECURITY_DIRECTORY = 0xc8 + 4 * 8     # data directory 4 of the PE32+ header at 0x58
CHECKSUM = 0x58 + 64                  # the optional header's checksum field


def check_unsigned_pe(path):
    image = read_input(path)
    head = image[:0x100]
    if len(head) < 0x100 or head[:2] != b"MZ":
        raise ToolError("%s is no PE image" % path)
    pe = struct.unpack_from("<I", head, 0x3c)[0]
    if pe != 0x40 or head[0x40:0x44] != b"PE\0\0":
        raise ToolError("%s has no PE header at 0x40" % path)
    if struct.unpack_from("<II", head, SECURITY_DIRECTORY) != (0, 0):
        raise ToolError("%s is signed already" % path)
    # sbsign signs a file that ends before its sections do, zero-filled to
    # their end, and says no more than a warning.
    count, _, _, _, optional_size = struct.unpack_from("<HIIIH", image, 0x46)
    table = 0x58 + optional_size
    if table + 40 * count > len(image):
        raise ToolError("%s: the section table runs past the end of the file" % path)
    for i in range(count):
        name, raw_size, raw_offset = struct.unpack_from("<8s8xII", image, table + 40 * i)
        if raw_offset + raw_size > len(image):
            raise ToolError("%s: section %s runs past the end of the file"
                            % (path, name.rstrip(b"\0").decode(errors="replace")))


def sign(key, cert, src, out):
    for p in (key, cert):
        if not os.path.isfile(p):
            raise ToolError("no such file: %s" % p)
    check_unsigned_pe(src)
    # sbsign writes into a pipe: on a full disk it would fail with no
    # more than its progress line.
    signed = bytearray(run(["sbsign", "--key", key, "--cert", cert, "--output", "/dev/stdout",
                            src], "sbsign"))
    # The header's checksum stays 0 as laid out; the signed digest leaves
    # that field out, so the signature still holds.
    signed[CHECKSUM:CHECKSUM + 4] = bytes(4)
    write_outputs([(out, bytes(signed))], mode=0o644)


def genkey(key, cert):
    make_key_pair(key, cert, 2048, SUBJECT, ["-addext", "extendedKeyUsage=codeSigning"])


if __name__ == "__main__":
    sys.exit(signer_main("image_sign", sys.argv, genkey, sign))
