#!/usr/bin/env python3
"""Exact reference values for the fade envelope's steps, from rational arithmetic.

Each step rounds its exact result to a 64-bit significand (nearest, ties to
even) and the gain once more to double. This computes the steps exactly, with
Python's fractions, for the inputs that tests/fade_steps_test.cpp checks:
inputs found by searching the fade windows for places where computing in
double alone gives other bits.
"""
import math
import struct
from fractions import Fraction as F

PI_APPROX = 3.1415926535
FADE_FLOOR = 0.001


def round_bits(value, bits):
    """value rounded to `bits` significant bits, to nearest, ties to even."""
    if value == 0:
        return F(0)
    sign = -1 if value < 0 else 1
    v = abs(value)
    e = math.floor(math.log2(v.numerator) - math.log2(v.denominator))
    while F(2) ** e > v:
        e -= 1
    while F(2) ** (e + 1) <= v:
        e += 1
    scale = F(2) ** (bits - 1 - e)
    scaled = v * scale
    floor = scaled.numerator // scaled.denominator
    rest = scaled - floor
    if rest > F(1, 2) or (rest == F(1, 2) and floor % 2 == 1):
        floor += 1
    return sign * F(floor) / scale


def ext(v):
    return round_bits(v, 64)


def dbl(v):
    return round_bits(v, 53)


def hexbits(v):
    return "0x%016X" % struct.unpack("<Q", struct.pack("<d", float(v)))[0]


def position(x, n):
    return dbl(ext(F(x, n))), dbl(F(x, n))


def cosine_angle(x, n):
    pi = F(PI_APPROX)
    return dbl(ext(ext(x * pi) / n)), dbl(dbl(x * pi) / n)


def mixed(pos, p):
    pos, p = F(pos), F(p)
    extended = dbl(ext(ext(p + ext(1 - pos)) * F(1, 2)))
    double = dbl(dbl(p + dbl(1 - pos)) * F(1, 2))
    return extended, double


def cosine_gain(c):
    c = F(c)
    return dbl(ext(ext(c + 1) * F(1, 2))), dbl(dbl(c + 1) * F(1, 2))


def from_hex(text):
    return struct.unpack("<d", struct.pack("<Q", int(text, 16)))[0]


def main():
    """The rows of tests/fade_steps_test.cpp: each input, the bits via the
    extended format, and what double arithmetic alone would give."""
    rows = [
        ("fade_position(1527, 44100)", position(1527, 44100)),
        ("linear_gain(30870, 44100)", (dbl(ext(1 - ext(F(30870, 44100)))), dbl(1 - dbl(F(30870, 44100))))),
        ("cosine_angle(304, 44100)", cosine_angle(304, 44100)),
        ("cosine_angle(708, 308700)", cosine_angle(708, 308700)),
        ("cosine_angle(405, 1323000)", cosine_angle(405, 1323000)),
        ("mixed_gain(0x3FC15D9981D2A0D2, 0x3FD91232C90992FB)",
         mixed(from_hex("3FC15D9981D2A0D2"), from_hex("3FD91232C90992FB"))),
        ("mixed_gain(0x3EA95CC518DFF07F, 0x3FEFFFF50CDA6C63)",
         mixed(from_hex("3EA95CC518DFF07F"), from_hex("3FEFFFF50CDA6C63"))),
        ("cosine_gain(0xBF0EDA893468DFFC)", cosine_gain(from_hex("BF0EDA893468DFFC"))),
    ]
    for label, (extended, double) in rows:
        print(f"{label}: {hexbits(extended)} (in double alone: {hexbits(double)})")


if __name__ == "__main__":
    main()
