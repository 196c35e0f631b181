#!/usr/bin/env python3
"""Signing of the dummy module.

  module_sign.py genkey KEY.pem CERT.pem
      makes a throwaway RSA-3072 key and a self-signed certificate for it
      with the openssl command line (never kept outside the build tree).
  module_sign.py sign KEY.pem CERT.pem IN.elf OUT.ko
      appends the signature trailer: a detached PKCS#7 SignedData over the
      whole of IN.elf (SHA-256, signer by issuer and serial, no certificates,
      no authenticated attributes), the 12-byte module_signature record with
      the big-endian blob length, and the marker.

Bad input ends in one line naming the problem and a non-zero exit, and
leaves no output file.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from throwaway_key import make_key_pair  # noqa: E402
from tool_io import ToolError, read_input, run, signer_main, write_outputs  # noqa: E402

MARKER = b"~Module signature appended~\n"
PKEY_ID_PKCS7 = 2
ET_REL = 1
EM_X86_64 = 62
# Issuer of the throwaway key; its length gives a 616-byte signature blob.
SUBJECT = "/O=Kestu module build/CN=Throwaway signing key/emailAddress=signing@dummy-build.kestu.test"


def genkey(key, cert):
    serial = bytearray(os.urandom(20))
    serial[0] = (serial[0] & 0x7f) | 0x10   # positive and exactly 20 bytes long
    make_key_pair(key, cert, 3072, SUBJECT, ["-set_serial", "0x" + serial.hex()])


def check_unsigned_module(path, elf):
    """IN must be a 64-bit little-endian x86-64 relocatable ELF object that
    carries no signature trailer yet."""
    if len(elf) < 0x40 or elf[:4] != b"\x7fELF" or elf[4] != 2 or elf[5] != 1:
        raise ToolError("%s is no 64-bit little-endian ELF file" % path)
    kind, machine = struct.unpack_from("<HH", elf, 0x10)
    if kind != ET_REL or machine != EM_X86_64:
        raise ToolError("%s is no x86-64 relocatable object (type %d, machine %d)"
                        % (path, kind, machine))
    if elf.endswith(MARKER):
        raise ToolError("%s is signed already" % path)


def sign(key, cert, elf_path, out_path):
    for p in (key, cert):
        if not os.path.isfile(p):
            raise ToolError("no such file: %s" % p)
    elf = read_input(elf_path)
    check_unsigned_module(elf_path, elf)
    blob = run(["openssl", "cms", "-sign", "-binary", "-noattr", "-nocerts", "-md", "sha256",
                "-outform", "DER", "-signer", cert, "-inkey", key], "signing", elf)
    record = struct.pack(">BBBBB3sI", 0, 0, PKEY_ID_PKCS7, 0, 0, b"\0\0\0", len(blob))
    write_outputs([(out_path, elf + blob + record + MARKER)])


if __name__ == "__main__":
    sys.exit(signer_main("module_sign", sys.argv, genkey, sign))
