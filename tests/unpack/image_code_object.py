#!/usr/bin/env python3
"""image_code_object.py OUT NAMESPACE OBJECT...: links image-64 objects into
one relocatable object for a host benchmark, so that it runs the image's own
machine code (the image's flags, the image's memcpy and memmove).

Every symbol the objects define is made local, except the C++ functions and
C symbols named with --export, which are renamed into the namespace: a C++
function f becomes NAMESPACE::f (same parameters), a C symbol s becomes
NAMESPACE_s. Undefined symbols stay as they are, for the benchmark to
supply. On failure one line names the problem and no output is left.
"""
import argparse
import os
import re
import subprocess
import sys


def fail(message):
    print("image_code_object: " + message, file=sys.stderr)
    sys.exit(1)


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        fail(" ".join(cmd[:2]) + ": " + (r.stderr.strip().splitlines() or ["failed"])[0])
    return r.stdout


def renamed(symbol, namespace, exports):
    """(new name, exported name) of an exported symbol, or None to make it
    local."""
    m = re.match(r"_Z(\d+)", symbol)
    if m:
        n = int(m.group(1))
        start = m.end()
        name = symbol[start:start + n]
        if name in exports:
            return "_ZN%d%s%d%sE%s" % (len(namespace), namespace, n, name, symbol[start + n:]), name
        return None
    if symbol in exports:
        return namespace + "_" + symbol, symbol
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("namespace")
    ap.add_argument("--export", action="append", default=[])
    ap.add_argument("objects", nargs="+")
    a = ap.parse_args()
    for o in a.objects:
        if not os.path.isfile(o):
            fail(o + ": no such object")
    tmp = a.out + ".tmp"
    try:
        run(["ld", "-r", "-o", tmp] + a.objects)
        args = []
        found = set()
        for line in run(["nm", "--defined-only", "-g", tmp]).splitlines():
            parts = line.split()
            if len(parts) != 3:
                continue
            sym = parts[2]
            new = renamed(sym, a.namespace, set(a.export))
            if new:
                args.append("--redefine-sym=%s=%s" % (sym, new[0]))
                found.add(new[1])
            else:
                args.append("--localize-symbol=" + sym)
        missing = [e for e in a.export if e not in found]
        if missing:
            fail("the objects define no " + ", ".join(missing))
        run(["objcopy"] + args + [tmp, tmp])
        os.replace(tmp, a.out)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)


if __name__ == "__main__":
    main()
