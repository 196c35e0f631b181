#!/usr/bin/env python3
"""Boot tests of SEV start-up on machines without SEV: QEMU's EPYC-Rome and
"max" processor models report SEV in CPUID leaf 0x8000001f even where that
leaf is out of range (it answers with another leaf's data), while the SEV
status MSR reads 0. Each boot must reach the test kernel as on any plain
machine; a confidential-computing setup-data node planted by the multiboot
test loader (with the same address left stale in cc_blob_address) must end
as cc_blob_address 0.

usage: sev_boot_test.py --list
       sev_boot_test.py --case NAME --image BOOTIMAGE --map BOOTIMAGE.map
                        --loader MBLOADER.elf --workdir DIR
"""
import sys

import bootlib
from bootlib import Failure, check, passed
from boot_test import SERIAL, boot, efi_boot, no_stub_errors, num, read

BLOB_ADDRESS = 0x8f000   # a page of low RAM: never read on these machines


def mb_entry(entry, cpu):
    def run(ctx):
        status, text = boot(ctx, entry, 0x100000, SERIAL, cpu=cpu, extra=f'cc_blob={BLOB_ADDRESS:#x}')
        facts = passed(status, text)
        check(num(facts, 'cc_blob') == 0,
              f'cc_blob_address {facts.get("cc_blob")} on a machine without SEV, expected 0x0')
        print(f'evidence: -cpu {cpu}, {entry}-bit entry, type-7 node for {BLOB_ADDRESS:#x}: '
              f'TK PASS, cc_blob={facts["cc_blob"]}')
    return run


def uefi(cpu):
    def run(ctx):
        status, text = efi_boot(ctx, 64, 'console=ttyS0', cpu=cpu)
        facts = passed(status, text)
        no_stub_errors(text)
        check(num(facts, 'cc_blob') == 0, f'cc_blob_address {facts.get("cc_blob")}, expected 0x0')
        print(f'evidence: -cpu {cpu}, OVMF 64-bit -kernel: TK PASS, cc_blob={facts["cc_blob"]}')
    return run


CASES = {
    'epyc_rome_32bit_entry': mb_entry(32, 'EPYC-Rome'),
    'epyc_rome_64bit_entry': mb_entry(64, 'EPYC-Rome'),
    'max_32bit_entry': mb_entry(32, 'max'),
    'max_64bit_entry': mb_entry(64, 'max'),
    'uefi64_epyc_rome': uefi('EPYC-Rome'),
    'uefi64_max': uefi('max'),
}


def main():
    return bootlib.case_main(CASES, ('image', 'loader'), label='sev boot test')


if __name__ == '__main__':
    sys.exit(main())
