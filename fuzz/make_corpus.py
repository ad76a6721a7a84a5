#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_vxl_load into corpus/vxl_load/.

Each seed is the target's input: a width byte, a height byte, a depth byte
(see fuzz_vxl_load.cpp) and then VXL columns. Run it again after changing it;
the seeds are small on purpose.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "vxl_load")


def span(n, s, e, a, colours=()):
    return bytes([n, s, e, a]) + b"".join(struct.pack("<I", c) for c in colours)


def col(z):
    return 0x7F000000 | (z * 0x030507) & 0xFFFFFF


def cols(first, last):
    return [col(z) for z in range(first, last + 1)]


def seed(width, height, depth_byte, columns):
    return bytes([width - 1, height - 1, depth_byte]) + b"".join(columns)


def surface(z, depth=64):
    return span(0, z, z, 0, [col(z)])


def overhang():
    # air 0..4, colour 5, buried 6..18, colour 19, air 20..29, colours 30..31
    return span(3, 5, 5, 0, [col(5), col(19)]) + span(0, 30, 31, 20, cols(30, 31))


SEEDS = {
    "flat-2x2": seed(2, 2, 0, [surface(63)] * 4),
    "hills-4x4": seed(4, 4, 0, [surface(10 + (i * 7) % 40) for i in range(16)]),
    "overhangs-3x2": seed(3, 2, 0, [overhang(), surface(20), overhang(), surface(40), overhang(), surface(5)]),
    "empty-top-run": seed(2, 1, 0, [span(0, 10, 9, 0), span(0, 1, 0, 1)]),
    "bottom-run-to-bottom": seed(1, 1, 0, [span(2, 5, 5, 0, [col(5)]) + span(0, 62, 63, 62, cols(62, 63))]),
    "no-air-span": seed(1, 2, 0, [span(4, 5, 5, 0, [col(5), col(9), col(10)]) + span(0, 11, 10, 11), surface(7)]),
    "chunks-17x17": seed(17, 17, 0, [surface(30 + (i % 5)) for i in range(17 * 17)]),
    "depth-20": seed(3, 3, 128 + 19, [surface(5 + i) for i in range(9)]),
    "depth-1": seed(2, 2, 128, [span(0, 0, 0, 0, [col(0)])] * 4),
    "depth-256": seed(1, 2, 192 + 63, [span(0, 0, 254, 0, cols(0, 254)), span(0, 100, 255, 0, cols(100, 255))]),
    "truncated": seed(2, 2, 0, [surface(20), overhang()[:-3]]),
    "bad-bottom-run": seed(2, 1, 0, [span(4, 5, 6, 0, [col(5), col(6), col(6)]) + span(0, 7, 7, 7, [col(7)]), surface(3)]),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
