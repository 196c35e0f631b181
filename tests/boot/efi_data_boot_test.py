#!/usr/bin/env python3
"""Boot tests of what the EFI stub hands the kernel from the firmware, under
OVMF: the initial RAM disk (load-file media path, "initrd=" files from a FAT
volume), the TPM event log with the stub's PCR 9 events (one swtpm per run),
the random seed table, the Secure Boot state of a signed image, and the
build's signature (sbverify). Each case runs QEMU under a timeout; the test
kernel's "TK" report (tests/test-kernel) says what reached it.

  efi_data_boot_test.py --list
  efi_data_boot_test.py --case NAME --image SIGNED --unsigned IMAGE --cert PEM
                        --seed-loader EFI --workdir DIR
"""
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib

import bootlib
from bootlib import Failure, check, passed, qemu_command, run_qemu

OVMF = '/usr/share/OVMF'
SNAKEOIL_KEY = '/usr/share/ovmf/PkKek-1-snakeoil.key'
SNAKEOIL_CERT = '/usr/share/ovmf/PkKek-1-snakeoil.pem'
SECURE = ['-global', 'driver=cfi.pflash01,property=secure,value=on']
# Firmware code, variable store template, machine and extra flags.
FIRMWARE = {
    64: ('OVMF_CODE_4M.fd', 'OVMF_VARS_4M.fd', 'q35,accel=tcg', []),
    32: ('OVMF32_CODE_4M.secboot.fd', 'OVMF32_VARS_4M.fd', 'q35,smm=on,accel=tcg', SECURE),
    'secure': ('OVMF_CODE_4M.secboot.fd', 'OVMF_VARS_4M.snakeoil.fd', 'q35,smm=on,accel=tcg', SECURE),
}
ANSI = re.compile(r'\x1b\[[0-9;=?]*[A-Za-z]')
STUB = 'EFI stub: '
INITRD_TAG, OPTIONS_TAG = 0x8f3b22ec, 0x8f3b22ed
EV_EVENT_TAG = 6


def efi_run(ctx, fw, kernel=None, cmdline=None, initrd=None, esp=None, extra=(), stop_on=None,
            timeout=240):
    """One boot under OVMF `fw` (a FIRMWARE key): the image through -kernel
    (with -initrd/-append) or, with `esp`, the firmware's own boot from a FAT
    volume. Returns (QEMU's exit status or None when stopped, serial text)."""
    code, template, machine, flags = FIRMWARE[fw]
    log = os.path.join(ctx.workdir, 'serial.log')
    store = os.path.join(ctx.workdir, 'vars.fd')
    shutil.copyfile(os.path.join(OVMF, template), store)
    cmd = qemu_command(log, machine) + flags
    cmd += ['-drive', f'if=pflash,format=raw,readonly=on,file={os.path.join(OVMF, code)}',
            '-drive', f'if=pflash,format=raw,file={store}']
    cmd += list(extra)
    if esp:
        cmd += ['-drive', f'file={esp},format=raw,if=none,id=esp', '-device', 'virtio-blk-pci,drive=esp']
    else:
        cmd += ['-kernel', kernel or ctx.image]
        if initrd:
            cmd += ['-initrd', initrd]
        if cmdline is not None:
            cmd += ['-append', cmdline]
    return run_qemu(cmd, log, stop_on, timeout, 0.5, strip=ANSI)


def stub_lines(text):
    return [l[l.index(STUB):] for l in text.split('\n') if STUB in l]


def no_stub_errors(text):
    errors = [l for l in stub_lines(text) if l.startswith(STUB + 'ERROR: ') or l.startswith(STUB + 'WARNING: ')]
    check(not errors, f'stub errors: {errors}')


def fat_volume(ctx, files, name='esp.img'):
    """A FAT volume (mkfs.fat -C, mcopy) holding {path in the volume: bytes}."""
    path = os.path.join(ctx.workdir, name)
    if os.path.exists(path):
        os.unlink(path)
    subprocess.run(['mkfs.fat', '-C', '-n', 'ESP', path, '16384'], check=True, capture_output=True)
    made = set()
    for target, data in files.items():
        parts = target.strip('/').split('/')
        for i in range(1, len(parts)):
            d = '/'.join(parts[:i])
            if d not in made:
                subprocess.run(['mmd', '-i', path, '::/' + d], check=True, capture_output=True)
                made.add(d)
        src = os.path.join(ctx.workdir, 'fat-' + parts[-1])
        with open(src, 'wb') as f:
            f.write(data)
        subprocess.run(['mcopy', '-i', path, src, '::/' + '/'.join(parts)], check=True, capture_output=True)
    return path


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def blob(seed, size):
    return random.Random(seed).randbytes(size)


def initrd_fact(facts):
    check('initrd' in facts, 'report has no "initrd"')
    check(facts['initrd'] != 'none', 'no initrd reached the kernel')
    base, size, crc = (int(x, 16) for x in facts['initrd'].split(','))
    return base, size, crc


def table_equals_ramdisk(facts):
    base, size, _ = initrd_fact(facts)
    check(facts.get('efi.initrd_table') == f'{base:#x},{size:#x}',
          f'initrd table {facts.get("efi.initrd_table")} differs from the ramdisk fields {base:#x},{size:#x}')


def show(facts, *keys):
    for k in keys:
        print(f'  TK {k}={facts.get(k)}')


def show_stub(text):
    for l in stub_lines(text):
        print('  ' + l)


# --- initial RAM disk ------------------------------------------------------

def media_initrd(width):
    """-initrd: the firmware's load-file protocol on the vendor media path
    delivers the disk; the kernel sees the file's bytes, and the initrd table
    names the same range as the ramdisk fields."""
    def run(ctx):
        disk = blob(width, 300 * 1024 + 7)
        path = os.path.join(ctx.workdir, 'initrd.img')
        with open(path, 'wb') as f:
            f.write(disk)
        status, text = efi_run(ctx, width, cmdline='console=ttyS0', initrd=path)
        facts = passed(status, text)
        no_stub_errors(text)
        _, size, crc = initrd_fact(facts)
        check(size == len(disk), f'initrd size {size:#x}, the file has {len(disk):#x}')
        check(crc == zlib.crc32(disk), f'initrd crc32 {crc:#x}, the file\'s is {zlib.crc32(disk):#x}')
        table_equals_ramdisk(facts)
        check(STUB + 'Loaded initrd from KESTU_EFI_INITRD_MEDIA_GUID device path' in stub_lines(text),
              'no "Loaded initrd from ... device path" line')
        if width == 64:
            # Plain OVMF: Secure Boot off.
            check(facts.get('secure_boot') == '0x2', f'secure_boot {facts.get("secure_boot")}, expected 0x2')
        show_stub(text)
        show(facts, 'initrd', 'efi.initrd_table', 'secure_boot')
        print(f'  host: size {len(disk):#x} crc32 {zlib.crc32(disk):#x}')
    return run


def shell_script(line):
    return ('fs0:\r\n' + line + '\r\n').encode()


def initrd_files(ctx):
    """"initrd=" files: the firmware's shell starts the image from a FAT
    volume (startup.nsh); one item with backslashes, one with slashes; they
    arrive back to back."""
    a, b = blob(1, 5000), blob(2, 70001)
    line = '\\img.efi console=ttyS0 initrd=\\EFI\\a.img initrd=/EFI/b.img'
    esp = fat_volume(ctx, {'img.efi': read(ctx.image), 'EFI/a.img': a, 'EFI/b.img': b,
                           'startup.nsh': shell_script(line)})
    status, text = efi_run(ctx, 64, esp=esp, timeout=300)
    facts = passed(status, text)
    no_stub_errors(text)
    _, size, crc = initrd_fact(facts)
    check(size == len(a) + len(b), f'initrd size {size:#x}, the two files have {len(a) + len(b):#x}')
    check(crc == zlib.crc32(a + b), 'initrd is not a.img followed by b.img')
    table_equals_ramdisk(facts)
    check(STUB + 'Loaded initrd from command line option' in stub_lines(text),
          'no "Loaded initrd from command line option" line')
    show_stub(text)
    show(facts, 'cmdline', 'initrd', 'efi.initrd_table')
    print(f'  host: a.img + b.img size {len(a) + len(b):#x} crc32 {zlib.crc32(a + b):#x}')


# --- TPM ---------------------------------------------------------------------

def run_swtpm(state, name, sockets):
    """A swtpm on the state folder, with the socket options given, as a child
    of this run rather than a daemon: a ctest timeout ends the test's process
    tree, which a daemon has left. It is up once its pid file exists (swtpm
    writes it after opening its sockets). Returns the process; one that has
    already ended (a port taken) carries its return code and its reason in
    the file <name>.log of the state folder."""
    pidfile = os.path.join(state, name + '.pid')
    if os.path.exists(pidfile):
        os.unlink(pidfile)
    with open(os.path.join(state, name + '.log'), 'w') as log:
        proc = subprocess.Popen(['swtpm', 'socket', '--tpm2', '--tpmstate', f'dir={state}'] + sockets +
                                ['--pid', f'file={pidfile}'], stdout=log, stderr=log)
    end = time.time() + 20
    while not os.path.exists(pidfile) and proc.poll() is None:
        if time.time() > end:
            stop_swtpm(proc)
            raise Failure('swtpm did not start within 20 s')
        time.sleep(0.02)
    return proc


def swtpm_reason(state, name):
    with open(os.path.join(state, name + '.log')) as f:
        return f.read().strip()


def start_swtpm(ctx):
    """A swtpm for one boot, on a state folder of its own, with its control
    channel on a Unix socket for QEMU. It outlives QEMU (no --terminate), so
    that its PCRs can be read back afterwards. Returns (socket, process)."""
    state = os.path.abspath(os.path.join(ctx.workdir, 'tpm'))
    shutil.rmtree(state, ignore_errors=True)
    os.makedirs(state)
    sock = os.path.join(state, 'sock')
    proc = run_swtpm(state, 'boot', ['--ctrl', f'type=unixio,path={sock}'])
    check(proc.returncode is None, f'swtpm did not start: {swtpm_reason(state, "boot")}')
    return sock, proc


def stop_swtpm(proc, wait=0.0):
    """Ends a swtpm this run started: `wait` seconds for it to leave on its
    own first, then SIGTERM, then SIGKILL."""
    for signal in (None, proc.terminate, proc.kill):
        if signal:
            signal()
        try:
            proc.wait(timeout=wait if signal is None else 5)
            return
        except subprocess.TimeoutExpired:
            pass


def free_port_pair():
    """Two consecutive TCP ports on 127.0.0.1 that nobody listens on just
    now (the swtpm client takes the one after the server's for control)."""
    import socket
    for _ in range(50):
        with socket.socket() as a, socket.socket() as b:
            a.bind(('127.0.0.1', 0))
            port = a.getsockname()[1]
            if port == 65535:  # no port after it (bind would raise OverflowError)
                continue
            try:
                b.bind(('127.0.0.1', port + 1))
            except OSError:
                continue
            return port, port + 1
    raise Failure('no two free consecutive ports on 127.0.0.1')


BANKS = {'sha1': 0x4, 'sha256': 0xb, 'sha384': 0xc, 'sha512': 0xd}


def parse_pcrread(text, index):
    """{bank name: bytes} of PCR `index` from tpm2_pcrread's listing."""
    values, bank = {}, None
    for line in text.splitlines():
        m = re.match(r'^\s*(\w+):\s*$', line)
        if m:
            bank = m.group(1)
            continue
        m = re.match(r'^\s*(\d+)\s*:\s*0x([0-9A-Fa-f]+)\s*$', line)
        if m and bank and int(m.group(1)) == index:
            values[bank] = bytes.fromhex(m.group(2))
    return values


def read_back_pcr9(sock, booted):
    """After QEMU has ended: the swtpm `booted` saves its volatile state and
    stops; a second one resumes that state with a TCP server on 127.0.0.1,
    where tpm2_pcrread reads PCR 9 of every bank. Returns {bank name: bytes}."""
    state = os.path.dirname(sock)
    subprocess.run(['swtpm_ioctl', '--unix', sock, '-v'], check=True, capture_output=True)
    subprocess.run(['swtpm_ioctl', '--unix', sock, '-s'], check=True, capture_output=True)
    stop_swtpm(booted, wait=5)
    for _ in range(5):
        server, ctrl = free_port_pair()
        resumed = run_swtpm(state, 'resumed', ['--server', f'type=tcp,port={server},bindaddr=127.0.0.1',
                                               '--ctrl', f'type=tcp,port={ctrl},bindaddr=127.0.0.1'])
        if resumed.returncode is None:
            break
    check(resumed.returncode is None, f'swtpm does not resume its state: {swtpm_reason(state, "resumed")}')
    try:
        subprocess.run(['swtpm_ioctl', '--tcp', f'127.0.0.1:{ctrl}', '-i'], check=True, capture_output=True)
        env = dict(os.environ, TPM2TOOLS_TCTI=f'swtpm:host=127.0.0.1,port={server}')
        done = subprocess.run(['tpm2_pcrread'], env=env, capture_output=True, text=True)
        check(done.returncode == 0, f'tpm2_pcrread: {done.stderr.strip()}')
        subprocess.run(['swtpm_ioctl', '--tcp', f'127.0.0.1:{ctrl}', '-s'], capture_output=True)
    finally:
        stop_swtpm(resumed, wait=5)
    values = parse_pcrread(done.stdout, 9)
    check(values, f'no PCR 9 in tpm2_pcrread\'s listing:\n{done.stdout}')
    return values


def event_digests(facts):
    """Every bank's digests of the PCR 9 events the kernel listed, in the
    order they were extended: the log's, then the final-events table's past
    the stub's copy. [{algorithm id: bytes}]"""
    out = []
    for prefix in ('efi.tpm', 'efi.final'):
        i = 0
        while f'{prefix}.{i:#x}' in facts:
            line = facts.get(f'{prefix}.{i:#x}.digests', '')
            pairs = [p.split(':') for p in line.split(',') if p]
            out.append({int(alg, 16): bytes.fromhex(d) for alg, d in pairs})
            i += 1
    return out


def pcr9_replay(facts, pcrs):
    """PCR 9 as tpm2_pcrread gave it must equal, in every bank, the replay
    of the events the kernel reports: from zero, H(value || digest) per
    event. An extend missing from the published log shows here."""
    events = event_digests(facts)
    check(set(pcrs) <= set(BANKS), f'banks {sorted(pcrs)}: no replay known for some')
    for bank in sorted(pcrs, key=lambda b: BANKS[b]):
        value = bytes(hashlib.new(bank).digest_size)
        for n, e in enumerate(events):
            check(BANKS[bank] in e, f'PCR 9 event {n} carries no {bank} digest: {sorted(e)}')
            value = hashlib.new(bank, value + e[BANKS[bank]]).digest()
        print(f'  PCR 9 {bank}: read back {pcrs[bank].hex()}')
        print(f'  PCR 9 {bank}: replay of {len(events)} events {value.hex()}')
        check(pcrs[bank] == value, f'PCR 9 {bank} reads {pcrs[bank].hex()}, the replay of the log gives {value.hex()}')


def tpm_events(facts):
    """The PCR 9 events the kernel listed: [(type, sha256 hex, data bytes)]."""
    out = []
    i = 0
    while f'efi.tpm.{i:#x}' in facts:
        kind, sha, data = facts[f'efi.tpm.{i:#x}'].split(',')
        out.append((int(kind, 16), sha, bytes.fromhex(data)))
        i += 1
    return out


def tagged(tag, text):
    body = text.encode() + b'\0'
    return struct.pack('<II', tag, len(body)) + body


def tpm_log(width, device):
    """With a TPM: the event log table reaches the kernel in format 2; its
    PCR 9 events are the stub's tagged events, carrying the SHA-256 of the
    initrd and of the raw load options (UTF-16 with its NUL), checked here on
    the host; events logged after the stub's copy (ExitBootServices) are in
    the firmware's final-events table. The 32-bit firmware takes its own
    hand-over road, where no LoadOptions exist: the initrd event only.
    After the boot PCR 9 is read back from the TPM and compared, in every
    bank, with the replay of the events the kernel reports."""
    def run(ctx):
        disk = blob(10 + width, 40000)
        path = os.path.join(ctx.workdir, 'initrd.img')
        with open(path, 'wb') as f:
            f.write(disk)
        sock, swtpm = start_swtpm(ctx)
        try:
            tpm = ['-chardev', f'socket,id=chrtpm,path={sock}', '-tpmdev', 'emulator,id=tpm0,chardev=chrtpm',
                   '-device', f'{device},tpmdev=tpm0']
            cmdline = 'console=ttyS0 tk=tpm'
            status, text = efi_run(ctx, width, cmdline=cmdline, initrd=path, extra=tpm)
            facts = passed(status, text)
            pcrs = read_back_pcr9(sock, swtpm)
        finally:
            stop_swtpm(swtpm)
        no_stub_errors(text)
        check(STUB + 'Measured initrd data into PCR 9' in stub_lines(text), 'no "Measured initrd data" line')
        log = facts.get('efi.tpmlog', 'none')
        check(log != 'none', 'no event log table')
        size, preboot, version = (int(x, 16) for x in log.split(','))
        check(version == 2, f'event log version {version}, expected 2')
        events = tpm_events(facts)
        options = facts['cmdline'].encode('utf-16-le') + b'\0\0'
        want = {
            INITRD_TAG: (hashlib.sha256(disk).hexdigest(), tagged(INITRD_TAG, 'Kestu initrd')),
            OPTIONS_TAG: (hashlib.sha256(options).hexdigest(), tagged(OPTIONS_TAG, 'LOADED_IMAGE::LoadOptions')),
        }
        for tag, (sha, data) in want.items():
            found = [e for e in events if e[0] == EV_EVENT_TAG and e[2] == data]
            expected = 1 if tag == INITRD_TAG or width == 64 else 0
            check(len(found) == expected, f'{len(found)} PCR 9 events tagged {tag:#x}, expected {expected}: {events}')
            if expected:
                check(found[0][1] == sha, f'event {tag:#x} carries sha256 {found[0][1]}, the host computes {sha}')
        final = facts.get('efi.final_events')
        check(final, 'no final-events table')
        count, final_bytes = (int(x, 16) for x in final.split(','))
        check(count > 0 and final_bytes > preboot,
              f'no events after the copy: final events {count} ({final_bytes:#x} bytes), {preboot:#x} at copy time')
        show_stub(text)
        show(facts, 'cmdline', 'efi.tpmlog', 'efi.final_events')
        for i, e in enumerate(events):
            print(f'  TK efi.tpm.{i:#x}={e[0]:#x},{e[1]},{e[2].hex()}')
        print(f'  host: sha256(initrd)={hashlib.sha256(disk).hexdigest()}')
        print(f'  host: sha256(load options {options!r})={hashlib.sha256(options).hexdigest()}')
        pcr9_replay(facts, pcrs)
    return run


# --- random seed ------------------------------------------------------------------

def seed_table(width):
    """With a firmware RNG the seed table holds 32 bytes, different in two
    boots (the kernel prints only a crc32 of them)."""
    def run(ctx):
        seen = []
        for _ in range(2):
            status, text = efi_run(ctx, width, cmdline='console=ttyS0', extra=['-device', 'virtio-rng-pci'])
            facts = passed(status, text)
            no_stub_errors(text)
            seed = facts.get('efi.seed', 'none')
            check(seed != 'none', 'no random seed table')
            size, crc = (int(x, 16) for x in seed.split(','))
            check(size == 32, f'seed table of {size:#x} bytes, expected 0x20')
            seen.append(crc)
            show(facts, 'efi.seed')
        check(seen[0] != seen[1], f'the seed is the same in two boots ({seen[0]:#x})')
        print(f'  two boots: seed crc32 {seen[0]:#x} and {seen[1]:#x}')
    return run


def seed_merge(ctx):
    """A loader's earlier seed table (the tests' seed loader installs 16
    bytes, then starts the image from the volume) is merged: 32 + 16 bytes."""
    line = '\\seedldr.efi'
    esp = fat_volume(ctx, {'seedldr.efi': read(ctx.seed_loader), 'img.efi': read(ctx.image),
                           'startup.nsh': shell_script(line)})
    status, text = efi_run(ctx, 64, esp=esp, extra=['-device', 'virtio-rng-pci'], timeout=300)
    facts = passed(status, text)
    no_stub_errors(text)
    check('SL installed' in text, 'the seed loader did not install its table')
    seed = facts.get('efi.seed', 'none')
    check(seed != 'none', 'no random seed table')
    size, _ = (int(x, 16) for x in seed.split(','))
    check(size == 32 + 16, f'seed table of {size:#x} bytes, expected 0x30 (32 + the earlier 16)')
    show(facts, 'efi.seed')


# --- Secure Boot ------------------------------------------------------------------

def snakeoil_signed(ctx):
    """The unsigned image signed with the firmware package's snakeoil key."""
    key = os.path.join(ctx.workdir, 'snakeoil.key')
    subprocess.run(['openssl', 'rsa', '-in', SNAKEOIL_KEY, '-passin', 'pass:snakeoil', '-out', key],
                   check=True, capture_output=True)
    out = os.path.join(ctx.workdir, 'bootx64.efi')
    try:
        subprocess.run(['sbsign', '--key', key, '--cert', SNAKEOIL_CERT, '--output', out, ctx.unsigned],
                       check=True, capture_output=True)
    finally:
        os.unlink(key)
    return out


def secure_boot_signed(ctx):
    """Secure Boot on (snakeoil keys enrolled): the signed image starts from
    \\EFI\\BOOT\\BOOTX64.EFI, the stub says so, and secure_boot is 3."""
    esp = fat_volume(ctx, {'EFI/BOOT/BOOTX64.EFI': read(snakeoil_signed(ctx))})
    status, text = efi_run(ctx, 'secure', esp=esp)
    facts = passed(status, text)
    no_stub_errors(text)
    check(STUB + 'UEFI Secure Boot is enabled.' in stub_lines(text), 'no "UEFI Secure Boot is enabled." line')
    check(facts.get('secure_boot') == '0x3', f'secure_boot {facts.get("secure_boot")}, expected 0x3')
    show_stub(text)
    show(facts, 'secure_boot')


def secure_boot_unsigned(ctx):
    """The unsigned image is refused by the firmware."""
    esp = fat_volume(ctx, {'EFI/BOOT/BOOTX64.EFI': read(ctx.unsigned)})
    status, text = efi_run(ctx, 'secure', esp=esp, stop_on='Access Denied', timeout=240)
    check('Access Denied' in text, 'the firmware did not refuse the unsigned image')
    check('TK begin' not in text and STUB not in text, 'the unsigned image ran')
    print('  ' + next(l for l in text.split('\n') if 'Access Denied' in l).strip())


def signature_table(ctx):
    """The build's signed image: sbverify accepts it with the build's
    certificate; the security directory names one WIN_CERTIFICATE (revision
    0x0200, PKCS#7) at the very end of the file, padded to 8 bytes."""
    done = subprocess.run(['sbverify', '--cert', ctx.cert, ctx.image], capture_output=True, text=True)
    print('  sbverify: ' + (done.stdout + done.stderr).strip().replace('\n', ' | '))
    check(done.returncode == 0, 'sbverify refuses the signed image')
    data, plain = read(ctx.image), read(ctx.unsigned)
    off, size = struct.unpack_from('<II', data, 0xe8)
    check(off == len(plain) and off + size == len(data), f'security directory {off:#x}+{size:#x}, file {len(data):#x}')
    length, revision, kind = struct.unpack_from('<IHH', data, off)
    check(revision == 0x0200 and kind == 2, f'WIN_CERTIFICATE revision {revision:#x} type {kind}')
    check(size % 8 == 0 and length <= size < length + 8, f'table size {size:#x} for a certificate of {length:#x}')
    check(not any(data[off + length:off + size]), 'the padding after the certificate is not zero')
    check(struct.unpack_from('<I', data, 0x98)[0] == 0, 'PE checksum not 0')
    print(f'  security directory: {off:#x}, {size:#x} bytes; WIN_CERTIFICATE length {length:#x}')


def sign_tool_refuses(ctx):
    """Bad input to the signing tool: one line naming the problem, a
    non-zero exit, no output file."""
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'image_sign.py')
    key = os.path.join(os.path.dirname(ctx.cert), 'signing_key.pem')
    not_pe = os.path.join(ctx.workdir, 'not-pe')
    with open(not_pe, 'wb') as f:
        f.write(b'\x7fELF' + bytes(300))
    cases = [
        ('missing key', [os.path.join(ctx.workdir, 'no-key.pem'), ctx.cert, ctx.unsigned], 'no such file'),
        ('not a PE image', [key, ctx.cert, not_pe], 'is no PE image'),
        ('signed already', [key, ctx.cert, ctx.image], 'is signed already'),
    ]
    for name, args, words in cases:
        out = os.path.join(ctx.workdir, 'out.efi')
        if os.path.exists(out):
            os.unlink(out)
        done = subprocess.run(['python3', tool, 'sign'] + args + [out], capture_output=True, text=True)
        lines = done.stderr.strip().splitlines()
        check(done.returncode != 0, f'{name}: exit status 0')
        check(len(lines) == 1 and lines[0].startswith('image_sign: ') and words in lines[0],
              f'{name}: stderr {done.stderr!r}')
        check(not os.path.exists(out) and not done.stdout, f'{name}: output left behind')
        print(f'  {name}: {lines[0]}')


CASES = {
    'uefi64_initrd_media': media_initrd(64),
    'uefi32_initrd_media': media_initrd(32),
    'uefi64_initrd_files': initrd_files,
    'uefi64_tpm_crb': tpm_log(64, 'tpm-crb'),
    'uefi32_tpm_tis': tpm_log(32, 'tpm-tis'),
    'uefi64_seed': seed_table(64),
    'uefi64_seed_merge': seed_merge,
    'uefi64_secure_boot_signed': secure_boot_signed,
    'uefi64_secure_boot_unsigned': secure_boot_unsigned,
    'signature_table': signature_table,
    'sign_tool_refuses': sign_tool_refuses,
}


def main():
    return bootlib.case_main(CASES, ('image', 'unsigned', 'cert', 'seed-loader'), log_strip=ANSI)


if __name__ == '__main__':
    sys.exit(main())
