#!/usr/bin/env python3
"""Checks the boot exception entries as assembled into the image objects.

Each entry must clear the direction flag before anything else, build the
frame with the fifteen pushes in the order of pt_regs, pass the frame and
the error code, call its handler, pop in reverse order, drop the error code
and return with IRETQ; none may set the direction flag.

usage: check_entry_stubs.py OBJECT...   (the object holding the entries is
found among them)
"""
import re
import subprocess
import sys

ENTRIES = {
    'nmi_entry': ('boot_nmi_handler', True),
    'page_fault_entry': ('boot_page_fault_handler', False),
    'vc_entry_no_ghcb': ('do_vc_no_ghcb', False),
    'vc_entry_with_ghcb': ('do_vc_with_ghcb', False),
}
PUSHES = ['rdi', 'rsi', 'rdx', 'rcx', 'rax', 'r8', 'r9', 'r10', 'r11',
          'rbx', 'rbp', 'r12', 'r13', 'r14', 'r15']


def disassemble(path):
    out = subprocess.run(['objdump', '-d', '-r', '--no-show-raw-insn', path],
                         check=True, capture_output=True, text=True).stdout
    funcs, cur = {}, None
    for line in out.splitlines():
        m = re.match(r'^[0-9a-f]+ <(.*)>:$', line)
        if m:
            cur = m.group(1)
            funcs[cur] = []
            continue
        if cur is None:
            continue
        m = re.match(r'^\s+[0-9a-f]+:\s+R_X86_64_\S+\s+(\S+?)(-0x4)?$', line)
        if m and funcs[cur]:
            funcs[cur][-1] += ' <' + m.group(1) + '>'
            continue
        m = re.match(r'^\s+[0-9a-f]+:\s+(.*)$', line)
        if m:
            funcs[cur].append(re.sub(r'\s+', ' ', m.group(1).strip()))
    return funcs


def check(name, insns, handler, pushes_zero):
    problems = []
    while insns and re.match(r'^(nop|xchg %ax,%ax|data16|cs nopw)', insns[-1]):
        insns = insns[:-1]  # alignment padding before the next entry
    expect = ['cld']
    if pushes_zero:
        expect.append('push $0x0')
    expect += ['push %' + r for r in PUSHES]
    expect += ['mov %rsp,%rdi', 'mov 0x78(%rsp),%rsi']
    if insns[:len(expect)] != expect:
        problems.append(f'{name}: entry sequence {insns[:len(expect)]} != {expect}')
    calls = [i for i in insns if i.startswith('call')]
    if len(calls) != 1 or ('<' + handler + '>') not in calls[0]:
        problems.append(f'{name}: calls {calls}, expected one call of {handler}')
    tail = ['pop %' + r for r in reversed(PUSHES)] + ['add $0x8,%rsp', 'iretq']
    if insns[-len(tail):] != tail:
        problems.append(f'{name}: exit sequence {insns[-len(tail):]} != {tail}')
    if any(i.startswith('std') for i in insns):
        problems.append(f'{name}: sets the direction flag')
    return problems


def main(objects):
    for path in objects:
        funcs = disassemble(path)
        if all(n in funcs for n in ENTRIES):
            problems = []
            for name, (handler, zero) in ENTRIES.items():
                problems += check(name, funcs[name], handler, zero)
            for p in problems:
                print('entry stubs: ' + p, file=sys.stderr)
            if not problems:
                print(f'entry stubs: {len(ENTRIES)} entries in {path} clear DF first and end in IRETQ')
            return 1 if problems else 0
    print('entry stubs: no object holds all four entries', file=sys.stderr)
    return 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
