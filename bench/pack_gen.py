#!/usr/bin/env python3
"""Generates the folder the packing benchmark packs: 2,000 files totalling
500 MiB in nested folders, half compressible text and half random bytes.
The content is fixed by the seed so runs are comparable."""
import os
import random
import sys

FILES = 2000
TOTAL = 500 << 20


def main(target):
    rng = random.Random(20190501)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(5000)]
    pool = " ".join(rng.choices(words, k=1_200_000)).encode()  # about 7 MiB of prose

    weights = [rng.paretovariate(1.2) for _ in range(FILES)]
    scale = TOTAL / sum(weights)
    sizes = [max(1, int(w * scale)) for w in weights]
    sizes[0] += TOTAL - sum(sizes)
    for i, size in enumerate(sizes):
        folder = os.path.join(target, f"unit{i % 20:02d}", f"part{i % 7}")
        os.makedirs(folder, exist_ok=True)
        if i % 2 == 0:
            name, data = f"notes{i:04d}.txt", bytearray()
            while len(data) < size:
                start = rng.randrange(len(pool) - 65536)
                data += pool[start:start + min(65536, size - len(data))]
        else:
            name, data = f"media{i:04d}.bin", rng.randbytes(size)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
