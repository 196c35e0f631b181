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
import subprocess
import sys
import tempfile

SUBJECT = "/O=Kestu image build/CN=Throwaway image signing key"
SECURITY_DIRECTORY = 0xc8 + 4 * 8     # data directory 4 of the PE32+ header at 0x58
CHECKSUM = 0x58 + 64                  # the optional header's checksum field


def fail(message):
    sys.stderr.write("image_sign: %s\n" % message)
    sys.exit(1)


def run(args, what):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        lines = done.stderr.decode(errors="replace").strip().splitlines()
        fail("%s failed: %s" % (what, lines[-1] if lines else "exit status %d" % done.returncode))


def genkey(key, cert):
    old = os.umask(0o077)
    try:
        run(["openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
             "-days", "36500", "-subj", SUBJECT, "-addext", "extendedKeyUsage=codeSigning",
             "-keyout", key, "-out", cert], "making the throwaway key")
    finally:
        os.umask(old)


def check_unsigned_pe(path):
    try:
        with open(path, "rb") as f:
            head = f.read(0x100)
    except OSError as e:
        fail("cannot read %s: %s" % (path, e.strerror))
    if len(head) < 0x100 or head[:2] != b"MZ":
        fail("%s is no PE image" % path)
    pe = struct.unpack_from("<I", head, 0x3c)[0]
    if pe != 0x40 or head[0x40:0x44] != b"PE\0\0":
        fail("%s has no PE header at 0x40" % path)
    if struct.unpack_from("<II", head, SECURITY_DIRECTORY) != (0, 0):
        fail("%s is signed already" % path)


def sign(key, cert, src, out):
    for p in (key, cert):
        if not os.path.isfile(p):
            fail("no such file: %s" % p)
    check_unsigned_pe(src)
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(out)), prefix=".signing-")
    os.close(fd)
    try:
        run(["sbsign", "--key", key, "--cert", cert, "--output", tmp, src], "sbsign")
        # The header's checksum stays 0 as laid out; the signed digest leaves
        # that field out, so the signature still holds.
        with open(tmp, "r+b") as f:
            f.seek(CHECKSUM)
            f.write(b"\0\0\0\0")
        os.chmod(tmp, 0o644)
        os.replace(tmp, out)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)


def main(argv):
    if len(argv) == 4 and argv[1] == "genkey":
        genkey(argv[2], argv[3])
    elif len(argv) == 6 and argv[1] == "sign":
        sign(argv[2], argv[3], argv[4], argv[5])
    else:
        fail("usage: image_sign.py genkey KEY CERT | sign KEY CERT IN OUT")


if __name__ == "__main__":
    main(sys.argv)
