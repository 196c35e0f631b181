#!/usr/bin/env python3
"""A signer's key named without its certificate: the configure refuses and
tells how to clear the setting; a later configure without any setting
(what scripts/build.sh runs) still refuses, because the cache keeps it; the
configure with the clearing settings it names goes through.

usage: signing_settings_test.py --source DIR --generator G --zlib ZLIB_SOURCE --workdir DIR
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

PAIRS = [('BOOT_SIGNING_KEY', 'BOOT_SIGNING_CERT'), ('DUMMY_SIGNING_KEY', 'DUMMY_SIGNING_CERT')]


def configure(a, settings):
    r = subprocess.run(['cmake', '-S', a.source, '-B', a.workdir, '-G', a.generator] + settings,
                       capture_output=True, text=True, timeout=300)
    # CMake folds a message over several lines: one space per gap.
    return r.returncode, ' '.join((r.stdout + r.stderr).split())


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--source', required=True)
    p.add_argument('--generator', required=True)
    p.add_argument('--zlib', required=True, help="the build's unpacked zlib source")
    p.add_argument('--workdir', required=True)
    a = p.parse_args()
    shutil.rmtree(a.workdir, ignore_errors=True)
    # zlib's source from the build that runs this test: the configure
    # fetches none.
    shutil.copytree(a.zlib, os.path.join(a.workdir, 'third-party', 'zlib', 'src'))
    failures = []
    for key, cert in PAIRS:
        clear = [f'-D{key}=', f'-D{cert}=']
        hint = ' '.join(clear)
        steps = [
            ('key alone', [f'-D{key}=/nowhere/key.pem'], False),
            ('a later configure without settings', [], False),
            (f'the configure with {hint}', clear, True),
        ]
        for name, settings, passes in steps:
            status, text = configure(a, settings)
            if passes:
                ok = status == 0
            else:
                ok = status != 0 and re.search(rf'{key} and {cert} are set together', text) \
                    and hint in text
            print(('ok   ' if ok else 'FAIL ') + f'{key}: {name}: status {status}')
            if not ok:
                error = text.find('CMake Error')
                failures.append(f'{key}: {name}: ' + (text[error:error + 400] if error >= 0 else text[-400:]))
    for f in failures:
        print('FAIL ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
