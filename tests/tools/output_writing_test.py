#!/usr/bin/env python3
"""The host tools' output writing (tools/tool_io.py write_outputs) stopped
part way: by an interruption (Ctrl-C in a build raises KeyboardInterrupt),
by another exception, or by a failing rename. Each stop must reach the
caller as it was raised (an OSError as one ToolError line) and leave the
output folder as empty as it found it: no temporary file, and none of the
outputs that were renamed into place before the stop.

usage: output_writing_test.py --tools TOOLS_DIR --workdir DIR
"""
import argparse
import os
import shutil
import sys

FAILURES = []


class Stop(Exception):
    """An exception that is neither an OSError nor a ToolError."""


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--tools', required=True)
    p.add_argument('--workdir', required=True)
    a = p.parse_args()
    sys.path.insert(0, a.tools)
    import tool_io

    real_replace, real_fdopen = os.replace, os.fdopen

    def stop_at(call, nth, raised):
        """os.replace or os.fdopen raising at its nth call."""
        real = real_replace if call == 'replace' else real_fdopen
        count = [0]

        def stand_in(*args, **kwargs):
            count[0] += 1
            if count[0] == nth:
                raise raised
            return real(*args, **kwargs)
        return stand_in

    cases = [
        ('interrupted at the first file', 'fdopen', 1, KeyboardInterrupt(), KeyboardInterrupt),
        ('interrupted at the second file', 'fdopen', 2, KeyboardInterrupt(), KeyboardInterrupt),
        ('interrupted at the first rename', 'replace', 1, KeyboardInterrupt(), KeyboardInterrupt),
        ('interrupted after the first rename', 'replace', 2, KeyboardInterrupt(), KeyboardInterrupt),
        ('another exception after the first rename', 'replace', 2, Stop(), Stop),
        ('rename fails after the first', 'replace', 2, PermissionError(13, 'Permission denied'),
         tool_io.ToolError),
    ]
    for name, call, nth, raised, expected in cases:
        out = os.path.join(a.workdir, 'out')
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        files = [(os.path.join(out, 'image'), b'image bytes'), (os.path.join(out, 'image.map'), b'a=0x1\n')]
        setattr(os, call, stop_at(call, nth, raised))
        seen = None
        try:
            tool_io.write_outputs(files)
        except BaseException as e:  # noqa: B902 (the interruption is what is tested)
            seen = e
        finally:
            os.replace, os.fdopen = real_replace, real_fdopen
        left = sorted(os.listdir(out))
        problems = []
        if not isinstance(seen, expected):
            problems.append(f'raised {seen!r}, expected {expected.__name__}')
        if left:
            problems.append(f'left behind: {left}')
        if problems:
            FAILURES.append(f'{name}: ' + '; '.join(problems))
        else:
            print(f'ok   {name}: {seen!r}')
    for f in FAILURES:
        print('FAIL ' + f)
    return 1 if FAILURES else 0


if __name__ == '__main__':
    sys.exit(main())
