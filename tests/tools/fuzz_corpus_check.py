#!/usr/bin/env python3
"""Every registered fuzzer run names one folder, its own .corpus folder:
libFuzzer writes the inputs it finds into the first folder it is given, so
a seed folder listed as a folder would be filled with generated inputs
(seeds go in through -seed_inputs= instead).

usage: fuzz_corpus_check.py BUILD_DIR
"""
import json
import os
import subprocess
import sys


def main():
    build = sys.argv[1]
    out = subprocess.run(['ctest', '--show-only=json-v1'], cwd=build, capture_output=True,
                         text=True, check=True).stdout
    bad, seen = [], 0
    for t in json.loads(out)['tests']:
        labels = [p['value'] for p in t.get('properties', []) if p['name'] == 'LABELS']
        if not any('fuzz' in (l if isinstance(l, list) else [l]) for l in labels):
            continue
        seen += 1
        cmd = t['command']
        folders = [a for a in cmd[1:] if not a.startswith('-')]
        want = cmd[0] + '.corpus'
        if folders != [want]:
            bad.append(f'{t["name"]}: folders {folders}, expected only {want}')
    if not seen:
        bad.append('no fuzzer runs registered')
    for b in bad:
        print('FAIL ' + b)
    if not bad:
        print(f'ok: {seen} fuzzer runs each write into their own .corpus folder only')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
