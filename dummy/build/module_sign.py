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
"""
import os
import struct
import subprocess
import sys
import tempfile

MARKER = b"~Module signature appended~\n"
PKEY_ID_PKCS7 = 2
# Issuer of the throwaway key; its length gives a 616-byte signature blob.
SUBJECT = "/O=Kestu module build/CN=Throwaway signing key/emailAddress=signing@dummy-build.kestu.test"


def run(args):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        raise SystemExit("module_sign: %s failed" % args[0])


def genkey(key, cert):
    serial = bytearray(os.urandom(20))
    serial[0] = (serial[0] & 0x7f) | 0x10   # positive and exactly 20 bytes long
    old = os.umask(0o077)
    try:
        run(["openssl", "req", "-new", "-x509", "-newkey", "rsa:3072", "-nodes", "-sha256",
             "-days", "36500", "-subj", SUBJECT, "-set_serial", "0x" + serial.hex(),
             "-keyout", key, "-out", cert])
    finally:
        os.umask(old)


def sign(key, cert, elf_path, out_path):
    with open(elf_path, "rb") as f:
        elf = f.read()
    with tempfile.TemporaryDirectory() as tmp:
        blob_path = os.path.join(tmp, "sig.der")
        run(["openssl", "cms", "-sign", "-binary", "-noattr", "-nocerts", "-md", "sha256",
             "-outform", "DER", "-signer", cert, "-inkey", key, "-in", elf_path,
             "-out", blob_path])
        with open(blob_path, "rb") as f:
            blob = f.read()
    record = struct.pack(">BBBBB3sI", 0, 0, PKEY_ID_PKCS7, 0, 0, b"\0\0\0", len(blob))
    tmp_out = out_path + ".tmp"
    with open(tmp_out, "wb") as f:
        f.write(elf + blob + record + MARKER)
    os.replace(tmp_out, out_path)


def main(argv):
    if len(argv) == 4 and argv[1] == "genkey":
        genkey(argv[2], argv[3])
    elif len(argv) == 6 and argv[1] == "sign":
        sign(argv[2], argv[3], argv[4], argv[5])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
