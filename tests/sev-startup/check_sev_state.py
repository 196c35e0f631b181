#!/usr/bin/env python3
"""The SEV start-up state of the linked image lies in its initialised data
(the 64-bit entry moves the image after start-up and the copy clears only its
zero-initialised area), and the boot GHCB page in the zero-initialised data,
4 KiB aligned.

usage: check_sev_state.py PM.elf"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', 'boot'))
from bootlib import symbols  # noqa: E402

INITIALISED = ['sev_status_word', 'encryption_mask', 'cbit_check_value', 'ghcb_version', 'guest_vmpl',
               'svsm_calling_area', 'svsm_calling_area_pa', 'cpuid_table_copy', 'cpuid_std_range_max',
               'cpuid_hyp_range_max', 'cpuid_ext_range_max', 'boot_idt_32', 'boot_idt_32_desc']
ZERO_INITIALISED = ['boot_ghcb_area', 'boot_ghcb_ptr']


def main():
    syms = symbols(sys.argv[1])
    bad = []
    for name in INITIALISED:
        if name not in syms or syms[name][1] not in 'dD':
            bad.append(f'{name} not in the initialised data ({syms.get(name, (0, "missing"))[1]})')
    for name in ZERO_INITIALISED:
        if name not in syms or syms[name][1] not in 'bB':
            bad.append(f'{name} not in the zero-initialised data')
    if 'boot_ghcb_area' in syms and syms['boot_ghcb_area'][0] % 4096:
        bad.append('boot_ghcb_area not 4 KiB aligned')
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
