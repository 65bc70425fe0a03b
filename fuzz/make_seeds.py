#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns the small real tables of the shared test data into fuzz inputs in corpus/.

Each table under 64 KiB, with its memo file when there is one (also under 64 KiB), becomes one
input in the format of FuzzInput.h. The damaged tables of the reliability gallery are added by
the gallery test itself (VELDRIN_GALLERY_SEEDS=<folder>).
"""
import os
import struct
import sys

LIMIT = 64 * 1024


def encode(table: bytes, memo: bytes, foxpro: bool) -> bytes:
    return bytes([1 if foxpro else 0]) + struct.pack('<I', len(table)) + table + memo


def main() -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    testdata = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '../../shared/testdata/files')
    out = os.path.join(here, 'corpus')
    os.makedirs(out, exist_ok=True)
    count = 0
    for folder, _, names in sorted(os.walk(testdata)):
        lower = {n.lower(): n for n in names}
        for name in sorted(names):
            if not name.lower().endswith('.dbf'):
                continue
            path = os.path.join(folder, name)
            if os.path.getsize(path) > LIMIT:
                continue
            stem = name[:-4].lower()
            memo, foxpro = b'', False
            for ext, fox in (('.fpt', True), ('.dbt', False)):
                companion = lower.get(stem + ext)
                if companion and os.path.getsize(os.path.join(folder, companion)) <= LIMIT:
                    with open(os.path.join(folder, companion), 'rb') as f:
                        memo, foxpro = f.read(), fox
                    break
            with open(path, 'rb') as f:
                table = f.read()
            seed = os.path.relpath(path, testdata).replace(os.sep, '_')[:-4] + '.in'
            with open(os.path.join(out, 'real_' + seed), 'wb') as f:
                f.write(encode(table, memo, foxpro))
            count += 1
    print(f'{count} seeds written to {out}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
