"""The test kernel's frame-buffer pattern (tests/test-kernel/tk_screen_pattern.h)
and its check against a QEMU screen dump (binary PPM)."""

import re

from bootlib import check


def pattern_pixel(x, y):
    return (x & 0xff, y & 0xff, 0xff - ((x + y) & 0xff))


def read_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    m = re.match(rb'P6\s+(\d+)\s+(\d+)\s+(\d+)\s', data)
    check(m, f'{path} is not a binary PPM')
    width, height = int(m.group(1)), int(m.group(2))
    return width, height, data[m.end():]


def check_pattern(path, width, height):
    """Every pixel of the dump at path, which must be width x height."""
    w, h, pixels = read_ppm(path)
    check((w, h) == (width, height), f'screen dump is {w}x{h}, expected {width}x{height}')
    check(len(pixels) == w * h * 3, f'screen dump holds {len(pixels)} bytes of pixels')
    bad = []
    for y in range(h):
        row = pixels[y * w * 3:(y + 1) * w * 3]
        want = bytes(c for x in range(w) for c in pattern_pixel(x, y))
        if row != want:
            x = next(i for i in range(w) if row[3 * i:3 * i + 3] != want[3 * i:3 * i + 3])
            bad.append(f'row {y} from column {x}: {tuple(row[3 * x:3 * x + 3])}, '
                       f'expected {pattern_pixel(x, y)}')
            if len(bad) >= 4:
                break
    check(not bad, 'screen dump differs from the pattern: ' + '; '.join(bad))
