#!/usr/bin/env python3
"""Differential test vectors for the instruction decoder, with the GNU
assembler as the oracle.

Instruction text comes from two places:
  * probes: byte patterns for every opcode of the one-byte map, the 0x0F,
    0x0F 0x38 and 0x0F 0x3A maps (no prefix, 0x66, 0xF3, 0xF2), VEX maps
    1-3 and EVEX maps 1-3, 5 and 6, with every ModRM.reg value, a memory and
    a register form; objdump (a black box) turns them into assembly text;
  * the compiler's -S output of a few large sources, with and without
    AVX-512 code generation, and in 32-bit mode.
Each line is assembled by `as` with a label after it; `nm -n` gives the label
addresses and so the exact length of every instruction. Displacement and
immediate values are read from the source line. Lines that fall under one of
the decoder's documented departures from a processor are counted as
exclusions and left out; each has its own unit test.

usage: gen_vectors.py --work DIR --driver DECODER_DIFF [--source FILE ...]
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

DISP = 0x11223344
IMM = bytes([0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A])


def tails():
    """ModRM forms: every reg value, with a SIB + disp32 memory operand and
    with a register operand; immediate bytes follow."""
    for reg in range(8):
        yield bytes([0x84 | reg << 3, 0x8D]) + DISP.to_bytes(4, 'little') + IMM
        yield bytes([0xC0 | reg << 3]) + IMM


def legacy_probes():
    for esc in (b'', b'\x0f', b'\x0f\x38', b'\x0f\x3a'):
        for pfx in (b'', b'\x66', b'\xf3', b'\xf2'):
            if esc == b'' and pfx:
                continue
            for op in range(256):
                for t in tails():
                    yield pfx + esc + bytes([op]) + t


def vex_probes():
    for m in (1, 2, 3):
        for pp in range(4):
            for w in (0, 1):
                for L in (0, 1):
                    b2 = (w << 7) | 0x78 | (L << 2) | pp
                    for op in range(256):
                        for t in tails():
                            yield bytes([0xC4, 0xE0 | m, b2, op]) + t


def evex_probes():
    for m in (1, 2, 3, 5, 6):
        for pp in range(4):
            for w in (0, 1):
                for L in (0, 2):
                    p1 = (w << 7) | 0x78 | 0x04 | pp
                    p2 = (L << 5) | 0x08
                    for op in range(256):
                        for t in tails():
                            yield bytes([0x62, 0xF0 | m, p1, p2, op]) + t


BRANCH = re.compile(r'^(j[a-z]+|call[lqw]?|loop[a-z]*|jrcxz|jecxz|xbegin|bnd j[a-z]+|bnd call|notrack j[a-z]+)$')


PREFIX_ONLY = re.compile(r'^(rex(\.[WRXB]+)?|data16|addr32|addr16|data32|lock|rep[a-z]*|[c-gs]s|bnd|notrack)$')


def branch_to_here(text):
    """A direct branch with its target replaced by '.', so that it assembles
    anywhere; None for any other instruction."""
    parts = text.split(None, 1)
    if len(parts) == 2 and BRANCH.match(parts[0]) and not parts[1].startswith('*'):
        return parts[0] + ' .'
    return None


def clean_objdump_text(text):
    text = text.split('#')[0].strip()
    text = re.sub(r'\s*<[^>]*>', '', text)
    if not text or '(bad)' in text or 'bad}' in text or text.startswith('.byte'):
        return None
    if PREFIX_ONLY.match(text):
        return None  # a prefix on its own: part of whatever follows
    return branch_to_here(text) or text


def disassemble(blob_path, arch):
    out = subprocess.run(['objdump', '-D', '-b', 'binary', '-m', arch, '-w', blob_path],
                         capture_output=True, text=True, check=True).stdout
    res = {}
    for line in out.split('\n'):
        p = line.split('\t')
        if len(p) >= 3 and p[0].strip().endswith(':'):
            try:
                res[int(p[0].strip()[:-1], 16)] = p[2].strip()
            except ValueError:
                pass
    return res


def probe_chunk(work, name, gen, arch, chunk, chunks):
    probes = list(globals()[gen]())[chunk::chunks]
    return probe_texts(work, '%s-%d' % (name, chunk), probes, arch)


def probe_texts(work, name, probes, arch):
    """Runs objdump over the probes (each padded so that the next starts in
    step) and returns the text of the first instruction of each."""
    blob = bytearray()
    offs = []
    for p in probes:
        offs.append(len(blob))
        blob += p + b'\xcc' * 16
    path = os.path.join(work, name + '.bin')
    with open(path, 'wb') as f:
        f.write(blob)
    res = disassemble(path, arch)
    texts = []
    for o in offs:
        t = res.get(o)
        if t:
            t = clean_objdump_text(t)
            if t:
                texts.append(t)
    return texts


def objdump_stream(path):
    """Instruction boundaries of an existing binary's code, as objdump (a
    black box) finds them in a linear sweep: (text, bytes, tail) triples."""
    raw = subprocess.run(['objdump', '-d', '-w', '-j', '.text', path], capture_output=True,
                         text=True).stdout
    items = []
    for line in raw.split('\n'):
        p = line.split('\t')
        if len(p) < 3 or not p[0].strip().endswith(':'):
            continue
        text = p[2].split('#')[0].strip()
        if not text or '(bad)' in text or PREFIX_ONLY.match(text) or text.startswith('.byte'):
            continue
        try:
            code = bytes.fromhex(p[1].replace(' ', ''))
        except ValueError:
            continue
        items.append((text, code))
    result = []
    for i, (text, code) in enumerate(items):
        tail = b''.join(c for _, c in items[i + 1:i + 4])[:15 - len(code)]
        result.append((text, code, tail))
    return result


DIRECTIVE = re.compile(r'^\s*(\.|[A-Za-z_.$][\w.$]*:|#|$)')


def compiler_texts(work, src, flags, tag):
    out = os.path.join(work, tag + '.s')
    subprocess.run(['g++', '-S', '-o', out, src] + flags, check=True,
                   capture_output=True)
    texts = []
    with open(out) as f:
        for line in f:
            if DIRECTIVE.match(line):
                continue
            t = line.strip().split('#')[0].strip()
            if not t:
                continue
            texts.append(branch_to_here(t) or re.sub(r'\.L[\w.$]+', '0x1000', t))
    return texts


def assemble(work, name, texts, bits):
    """Assembles the lines, dropping the ones `as` refuses; returns a list of
    (text, bytes, stream tail)."""
    texts = list(texts)
    for _ in range(4):
        src = os.path.join(work, name + '.s')
        obj = os.path.join(work, name + '.o')
        with open(src, 'w') as f:
            f.write('.text\n')
            for i, t in enumerate(texts):
                f.write('%s\n.Lv%d:\n' % (t, i))
        r = subprocess.run(['as', '--%d' % bits, '-o', obj, src, '-L'], capture_output=True, text=True)
        if r.returncode == 0:
            break
        bad = set()
        for m in re.finditer(r':(\d+): Error', r.stderr):
            bad.add((int(m.group(1)) - 2) // 2)
        if not bad:
            raise RuntimeError(r.stderr[:2000])
        texts = [t for i, t in enumerate(texts) if i not in bad]
    else:
        raise RuntimeError('as keeps failing for ' + name)
    binp = os.path.join(work, name + '.text')
    subprocess.run(['objcopy', '-O', 'binary', '-j', '.text', obj, binp], check=True)
    data = open(binp, 'rb').read()
    addrs = {}
    for line in subprocess.run(['nm', '-n', obj], capture_output=True, text=True, check=True).stdout.split('\n'):
        p = line.split()
        if len(p) == 3 and p[2].startswith('.Lv'):
            addrs[int(p[2][3:])] = int(p[0], 16)
    out = []
    start = 0
    for i, t in enumerate(texts):
        end = addrs[i]
        if end > start:
            out.append((t, data[start:end], data[end:start + 15]))
        start = end
    return out


NUM = r'-?(?:0x[0-9a-fA-F]+|\d+)'
MEM = re.compile(r'(?:^|[\s,:])(' + NUM + r')?\((%[a-z0-9]+)?(?:,%[a-z0-9]+)?(?:,\d)?\)')
IMMS = re.compile(r'\$(' + NUM + r')(?![\w(])')
NO_IMM_FIELD = re.compile(r'^(sh[lr]|sa[lr]|ro[lr]|rc[lr])[bwlq]?\s+\$0?x?1,|^int\s+\$0x3$')


def expected_sib(text, bits):
    """1 when the source's memory operand needs a SIB byte (an index, or a
    stack-pointer-like base), 0 when it has a plain base register, None when
    the line says nothing about it."""
    if bits == 32 and re.search(r'\(%(bx|bp|si|di)', text):
        return 0  # 16-bit addressing has no SIB byte
    m = MEM.search(text)
    if not m:
        return None
    inner = m.group(0)[m.group(0).index('('):]
    if inner.startswith('(%rip') or inner.startswith('(%eip'):
        return 0
    if re.search(r',%', inner) or re.match(r'\(%(rsp|esp|r12|r12d)\b', inner):
        return 1
    if re.match(r'\(%[a-z0-9]+\)$', inner):
        return 0
    return None


def expected_fields(text):
    disp = imm1 = imm2 = None
    m = MEM.search(text)
    if m and m.group(1):
        disp = int(m.group(1), 0)
    elif m:
        disp = 0
    ims = IMMS.findall(text)
    mnem = text.split()[0]
    if NO_IMM_FIELD.match(text) or mnem.startswith('{'):
        ims = []
    if len(ims) == 1:
        imm1 = int(ims[0], 0)
    elif len(ims) == 2:
        a, b = int(ims[0], 0), int(ims[1], 0)
        if mnem.startswith('lcall') or mnem.startswith('ljmp'):
            imm1, imm2 = b, a
        else:
            imm1, imm2 = a, b
    return disp, imm1, imm2


# ---- the decoder's documented departures from a processor -----------------
LEGACY_PFX = set(b'\x66\x67\xf0\xf2\xf3\x2e\x3e\x26\x64\x65\x36')


def split_prefixes(code, bits):
    """Legacy prefixes, then the index of the byte after them and a REX."""
    i = 0
    pf = []
    while i < len(code) and code[i] in LEGACY_PFX:
        pf.append(code[i])
        i += 1
    if bits == 64 and i < len(code) and 0x40 <= code[i] <= 0x4F:
        i += 1
    return pf, i


def exclusion(code, bits):
    """The documented departure an encoding falls under, or None."""
    pf, i = split_prefixes(code, bits)
    if len(set(pf)) > 4:
        return 'fifth distinct legacy prefix'
    if i >= len(code):
        return None
    if bits == 64 and code[i - 1:i] and 0x40 <= code[i - 1] <= 0x4F and code[i] in LEGACY_PFX:
        return 'REX not right before the opcode'
    op = code[i]
    nxt = code[i + 1] if i + 1 < len(code) else 0
    last = pf[-1] if pf else 0
    # Near branches in 64-bit mode always take a 32-bit displacement here
    # (the operand size of forced-64 opcodes is 8 bytes).
    if bits == 64 and 0x66 in pf and (op in (0xE8, 0xE9) or (op == 0x0F and 0x80 <= nxt <= 0x8F)):
        return '0x66 on a forced-64 near branch'
    # Opcodes the map leaves undefined (attribute 0).
    if op == 0x0F:
        if nxt == 0x0F:
            return 'undefined in the map: 3DNow!'
        if nxt == 0xFF:
            return 'undefined in the map: UD0 ModRM'
        if nxt in (0x24, 0x26):
            return 'undefined in the map: test registers'
        if nxt == 0x2B and last in (0xF2, 0xF3):
            return 'undefined in the map: SSE4a MOVNTSS/SD'
        if nxt in (0x78, 0x79) and last in (0x66, 0xF2):
            return 'undefined in the map: SSE4a EXTRQ/INSERTQ'
    if op == 0x8F and (bits == 64 or (nxt & 0xC0) == 0xC0) and (nxt & 0x1F) >= 8:
        return 'undefined in the map: XOP'
    if op == 0xC4 and (bits == 64 or (nxt & 0xC0) == 0xC0) and (nxt & 0x1F) == 3 and i + 3 < len(code):
        vop = code[i + 3]
        if vop in (0x48, 0x49) or 0x5C <= vop <= 0x5F or 0x68 <= vop <= 0x6F or 0x78 <= vop <= 0x7F:
            return 'undefined in the map: FMA4/VPERMIL2'
    return None


def opcode_key(code, bits):
    """(map name, opcode byte) of an encoding, for the coverage summary."""
    pf, i = split_prefixes(code, bits)
    if i >= len(code):
        return None
    b = code[i]
    b2 = code[i + 1] if i + 1 < len(code) else 0
    if bits == 32 and 0x40 <= b <= 0x4F or i + 1 >= len(code):
        return ('one-byte', b)
    vex_ok = bits == 64 or (b2 & 0xC0) == 0xC0
    if b == 0xC5 and vex_ok and i + 2 < len(code):
        return ('VEX map 1', code[i + 2])
    if b == 0xC4 and vex_ok and i + 3 < len(code):
        return ('VEX map %d' % (b2 & 0x1F), code[i + 3])
    if b == 0x62 and vex_ok and i + 4 < len(code):
        return ('EVEX map %d' % (b2 & 0x07), code[i + 4])
    if b == 0x0F:
        if b2 in (0x38, 0x3A) and i + 2 < len(code):
            return ('0x0F 0x%02X' % b2, code[i + 2])
        return ('0x0F', b2)
    return ('one-byte', b)


def literal_operands(text):
    """True when the operands hold nothing but registers and numbers (no
    symbol whose value the linker would fill in)."""
    parts = text.split(None, 1)
    if len(parts) < 2:
        return True
    ops = re.sub(r'\{[^}]*\}', '', parts[1])
    ops = re.sub(r'%[a-z0-9]+', '', ops)
    ops = re.sub(r'0x[0-9a-fA-F]+', '', ops)
    return not re.search(r'[A-Za-z_]', ops)


def fmt(v):
    return '-' if v is None else str(v)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--work', required=True)
    ap.add_argument('--driver', required=True)
    ap.add_argument('--source', action='append', default=[])
    ap.add_argument('--include', action='append', default=[])
    ap.add_argument('--source32', action='append', default=[])
    ap.add_argument('--binary', action='append', default=[])
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    inc = ['-I' + d for d in args.include]

    jobs = []
    probe_sets = (('probe-legacy-64', 'legacy_probes', 'i386:x86-64', 64),
                  ('probe-legacy-32', 'legacy_probes', 'i386', 32),
                  ('probe-vex', 'vex_probes', 'i386:x86-64', 64),
                  ('probe-evex', 'evex_probes', 'i386:x86-64', 64),
                  ('probe-vex-32', 'vex_probes', 'i386', 32),
                  ('probe-evex-32', 'evex_probes', 'i386', 32))
    chunks = 8
    with concurrent.futures.ProcessPoolExecutor(max_workers=os.cpu_count() or 4) as px, \
            concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as ex:
        probe_jobs = {}
        for name, gen, arch, bits in probe_sets:
            probe_jobs[name] = (bits, [px.submit(probe_chunk, args.work, name, gen, arch, c, chunks)
                                       for c in range(chunks)])
        for k, src in enumerate(args.source):
            base = os.path.basename(src).split('.')[0]
            for tag, flags, bits in (('O2', ['-O2'], 64),
                                     ('avx512', ['-O3', '-march=icelake-server'], 64)):
                name = 'cc-%s-%s' % (base, tag)
                jobs.append(ex.submit(lambda n=name, s=src, f=flags, b=bits:
                                      (n, b, compiler_texts(args.work, s, f + inc + ['-std=gnu++20'], n))))
        for src in args.source32:
            base = os.path.basename(src).split('.')[0]
            name = 'cc-%s-m32' % base
            jobs.append(ex.submit(lambda n=name, s=src:
                                  (n, 32, compiler_texts(args.work, s, ['-m32', '-O2', '-ffreestanding',
                                                                        '-std=gnu++20'] + inc, n))))
        sets = [(name, bits, [t for j in js for t in j.result()]) for name, (bits, js) in probe_jobs.items()]
        sets += [j.result() for j in jobs]
        asm_jobs = []
        for name, bits, texts in sets:
            uniq = list(dict.fromkeys(texts)) if name.startswith('probe') else texts
            asm_jobs.append(ex.submit(lambda n=name, b=bits, t=uniq: (n, b, assemble(args.work, n, t, b))))
        assembled = [j.result() for j in asm_jobs]
        for path in args.binary:
            assembled.append(('objdump-' + os.path.basename(path), 64, objdump_stream(path)))

    excluded = {}
    vec_path = os.path.join(args.work, 'vectors.txt')
    n = 0
    seen = {}
    with open(vec_path, 'w') as f:
        for name, bits, items in assembled:
            for text, code, tail in items:
                why = exclusion(code, bits)
                if why:
                    excluded[why] = excluded.get(why, 0) + 1
                    continue
                key = opcode_key(code, bits)
                if key:
                    seen.setdefault(key[0], set()).add(key[1])
                literal = name.startswith(('probe', 'cc-')) and literal_operands(text)
                d, i1, i2 = expected_fields(text) if literal else (None, None, None)
                sib = expected_sib(text, bits) if literal else None
                # String instructions name memory operands without a ModRM byte.
                if re.match(r'^(rep[a-z]* )?(movs|cmps|stos|lods|scas|ins|outs|xlat|in\s|out\s)', text):
                    sib = None
                f.write('%d %s %d %s %s %s %s %s %s\n' % (bits, (code + tail).hex(), len(code), fmt(d), fmt(i1),
                                                         fmt(i2), fmt(sib), name, text))
                n += 1
    print('vectors: %d' % n)
    for m in sorted(seen):
        if m.startswith(('one', '0x0F', 'VEX map 1', 'VEX map 2', 'VEX map 3', 'EVEX map 1', 'EVEX map 2',
                         'EVEX map 3', 'EVEX map 5', 'EVEX map 6')):
            rows = sorted(set(o >> 4 for o in seen[m]))
            print('coverage %-11s %3d opcodes, rows %s' % (m, len(seen[m]), ''.join('%X' % r for r in rows)))
    for k, v in sorted(excluded.items()):
        print('excluded (%s): %d' % (k, v))
    sys.stdout.flush()
    r = subprocess.run([args.driver, vec_path, '60'])
    return r.returncode


if __name__ == '__main__':
    sys.exit(main())
