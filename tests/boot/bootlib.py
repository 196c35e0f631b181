"""What the boot tests and image checks share: the failure they raise,
running QEMU against a serial log, reading that log, the test kernel's "TK"
report, and the symbols of a linked file."""
import os
import re
import subprocess
import time

QEMU = 'qemu-system-x86_64'
PASS_STATUS = 33          # isa-debug-exit: (0x10 << 1) | 1


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


# --- running QEMU --------------------------------------------------------

def qemu_command(log, machine='q35,accel=tcg', memory=512):
    """QEMU's flags common to every boot: no display, no reboot, no network,
    COM1 into the file `log` (removed first, so it holds this boot only) and
    the isa-debug-exit device the test kernel reports its verdict to."""
    if os.path.exists(log):
        os.unlink(log)
    return [QEMU, '-machine', machine, '-m', str(memory), '-display', 'none',
            '-no-reboot', '-monitor', 'none', '-serial', f'file:{log}',
            '-device', 'isa-debug-exit,iobase=0xf4,iosize=4', '-nic', 'none']


def read_log(path, strip=None):
    """A log as text, CR LF as LF; `strip`, a compiled expression, removes
    what it matches first (terminal control sequences). A missing file is
    empty."""
    try:
        with open(path, 'rb') as f:
            text = f.read().decode('latin-1')
    except FileNotFoundError:
        return ''
    if strip:
        text = strip.sub('', text)
    return text.replace('\r\n', '\n')


def run_qemu(cmd, log, stop_on=None, timeout=90, settle=0.0, strip=None, view=None):
    """Runs QEMU until it exits, or until the log (as `view` shows it, when
    given) matches the regular expression `stop_on` plus `settle` seconds, or
    fails after `timeout` seconds. Returns (exit status or None when stopped,
    the log read with `strip`)."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    start = time.time()
    seen_at = None
    status = None
    while True:
        status = proc.poll()
        if status is not None:
            break
        text = read_log(log, strip)
        if stop_on and seen_at is None and re.search(stop_on, view(text) if view else text, re.S):
            seen_at = time.time()
        if seen_at is not None and time.time() - seen_at >= settle:
            break
        if time.time() - start > timeout:
            proc.kill()
            proc.wait()
            raise Failure(f'no result within {timeout} s; serial log:\n{text}')
        time.sleep(0.1)
    if status is None:
        proc.kill()
        proc.wait()
    out = proc.stdout.read().decode(errors='replace')
    if out.strip():
        print('qemu:', out.strip())
    return status, read_log(log, strip)


# --- the test kernel's report ---------------------------------------------

def report(text):
    """The test kernel's facts: {key: value} from "TK key=value" lines."""
    facts = {}
    for line in text.split('\n'):
        m = re.match(r'TK ([^=\s]+)=(.*)$', line)
        if m:
            facts[m.group(1)] = m.group(2)
    return facts


def fail_line(text, otherwise='(no verdict)'):
    m = re.search(r'^TK FAIL.*$', text, re.M)
    return m.group(0) if m else otherwise


def passed(status, text, with_log=False):
    """Checks the kernel's verdict and QEMU's exit status and returns the
    report. with_log: the failure message carries the serial text, for
    callers that do not print the log themselves."""
    check('TK begin' in text, 'the test kernel never started' + (':\n' + text if with_log else ''))
    check(re.search(r'^TK PASS$', text, re.M),
          'no "TK PASS" line: ' + fail_line(text, text if with_log else '(no verdict)'))
    check(status == PASS_STATUS, f'QEMU exit status {status}, expected {PASS_STATUS}')
    return report(text)


# --- linked files ---------------------------------------------------------

def symbols(elf):
    """The defined symbols of a linked file as nm lists them:
    {name: (address, type letter)}."""
    out = subprocess.run(['nm', elf], check=True, capture_output=True, text=True).stdout
    syms = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            syms[parts[2]] = (int(parts[0], 16), parts[1])
    return syms


def case_main(cases, options=(), label='boot test', fresh_workdir=False, log_strip=None):
    """The command line every boot-test script takes: --list for ctest's
    registration (cmake/boot_test_script.cmake), or --case NAME --workdir DIR
    with the options named, whose values the case reads as attributes. A
    failure prints its reason and the serial log the case left in the work
    folder (log_strip as read_log takes it)."""
    import argparse
    import shutil
    p = argparse.ArgumentParser()
    p.add_argument('--list', action='store_true')
    p.add_argument('--case')
    p.add_argument('--workdir')
    for o in options:
        p.add_argument('--' + o)
    a = p.parse_args()
    if a.list:
        print(';'.join(cases))
        return 0
    if a.case not in cases:
        print(f'{label}: no case named {a.case}')
        return 2
    if fresh_workdir:
        shutil.rmtree(a.workdir, ignore_errors=True)
    a.workdir = os.path.abspath(a.workdir)
    os.makedirs(a.workdir, exist_ok=True)
    try:
        cases[a.case](a)
    except Failure as e:
        print(f'{label} {a.case}: FAILED: {e}')
        log = os.path.join(a.workdir, 'serial.log')
        if os.path.exists(log):
            print('--- serial log ---\n' + read_log(log, log_strip))
        return 1
    print(f'{label} {a.case}: passed')
    return 0
