#!/usr/bin/env python3
"""The archive of the archive-folder benchmark: 10,000 entries, 200 MiB of
data in all, one of them a 50 MiB entry, in 100 folders (half with Chinese
names, marked UTF-8), deflated at the default level like a teacher's
packing. Text-like data, so that inflating it is real work.
Usage: zip_gen.py OUT.zip"""
import random
import sys
import zipfile

MIB = 1 << 20
rng = random.Random(7)
words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randint(2, 9))) for _ in range(4000)]
pool = b" ".join(rng.choices(words, k=2 * MIB // 5))[: 2 * MIB]


def text(size):
    out = bytearray()
    while len(out) < size:
        start = rng.randrange(0, len(pool) - 4096)
        out += pool[start:start + min(size - len(out), rng.randint(4096, 65536))]
    return bytes(out)


with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("big/entry50.bin", text(50 * MIB))
    small = (150 * MIB) // 9999
    for i in range(9999):
        folder = f"资料{i // 100}" if (i // 100) % 2 else f"folder{i // 100}"
        z.writestr(f"{folder}/file{i}.txt", text(small))
