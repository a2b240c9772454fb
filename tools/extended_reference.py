#!/usr/bin/env python3
"""Exact reference values for the fade envelope's steps, from rational arithmetic.

Each step rounds its exact result to a 64-bit significand (nearest, ties to
even) and the gain once more to double. This computes the steps exactly, with
Python's fractions and integer rounding, independent of the code under test,
for the inputs that tests/fade_steps_test.cpp checks. Beside each step's own
order of operations it computes the other orders a slip could give (another
grouping, another order of the same operations, a rounding to double too
early), so that each row shows which of them it tells apart.

usage: tools/extended_reference.py             the test rows and what each
                                               alternative would give
       tools/extended_reference.py --search    search the fade windows for
                                               inputs where an alternative
                                               gives other bits
"""
import math
import struct
import sys
from fractions import Fraction as F

PI_APPROX = F(3.1415926535)  # the double nearest, exactly
FADE_FLOOR = 0.001
SAMPLE_RATE = 44100


def round_bits(value, bits):
    """value rounded to `bits` significant bits, to nearest, ties to even."""
    value = F(value)
    if value == 0:
        return F(0)
    sign = -1 if value < 0 else 1
    a, b = abs(value.numerator), value.denominator
    # 2^e <= a / b < 2^(e + 1)
    e = a.bit_length() - b.bit_length()
    if a < b << e if e >= 0 else (a << -e) < b:
        e -= 1
    shift = bits - 1 - e  # the significand is floor(a / b x 2^shift), bits long
    num, den = (a << shift, b) if shift >= 0 else (a, b << -shift)
    significand, rest = divmod(num, den)
    if 2 * rest > den or (2 * rest == den and significand % 2 == 1):
        significand += 1
    return sign * F(significand) / (F(2) ** shift)


def ext(v):
    return round_bits(v, 64)


def dbl(v):
    return round_bits(v, 53)


def hexbits(v):
    return "0x%016X" % struct.unpack("<Q", struct.pack("<d", float(v)))[0]


def from_hex(text):
    return struct.unpack("<d", struct.pack("<Q", int(text, 16)))[0]


# Each step: its own order of operations first, then the alternatives a slip
# could give. Every operation rounds to the extended format (ext) unless it is
# the step's rounding to double (dbl).
def fade_position(x, n):
    return dbl(ext(F(x, n)))


LINEAR_GAIN = [
    ("1 - x / N", lambda x, n: dbl(ext(1 - ext(F(x, n))))),
    ("(N - x) / N", lambda x, n: dbl(ext(F(n - x, n)))),
    ("1 - position", lambda x, n: dbl(ext(1 - dbl(ext(F(x, n)))))),
    ("in double alone", lambda x, n: dbl(1 - dbl(F(x, n)))),
]

COSINE_ANGLE = [
    ("(x * PI_APPROX) / N", lambda x, n: dbl(ext(ext(x * PI_APPROX) / n))),
    ("x * (PI_APPROX / N)", lambda x, n: dbl(ext(x * ext(PI_APPROX / n)))),
    ("(x / N) * PI_APPROX", lambda x, n: dbl(ext(ext(F(x, n)) * PI_APPROX))),
    ("in double alone", lambda x, n: dbl(dbl(x * PI_APPROX) / n)),
]

# Halving is exact, so (a + b) x 0.5 and a x 0.5 + b x 0.5 agree everywhere;
# only the order of the sums could matter, and on the tool's frames it does
# not (see search).
MIXED_GAIN = [
    ("(pow + (1 - position)) * 0.5", lambda pos, p: dbl(ext(ext(p + ext(1 - pos)) * F(1, 2)))),
    ("((pow + 1) - position) * 0.5", lambda pos, p: dbl(ext(ext(ext(p + 1) - pos) * F(1, 2)))),
    ("((pow - position) + 1) * 0.5", lambda pos, p: dbl(ext(ext(ext(p - pos) + 1) * F(1, 2)))),
    ("in double alone", lambda pos, p: dbl(dbl(p + dbl(1 - pos)) * F(1, 2))),
]

# One rounded sum, halved exactly: no other order to tell apart.
COSINE_GAIN = [
    ("(cos + 1) * 0.5", lambda c: dbl(ext(ext(c + 1) * F(1, 2)))),
    ("in double alone", lambda c: dbl(dbl(c + 1) * F(1, 2))),
]


def show(label, variants, *args):
    args = [F(a) for a in args]  # never float arithmetic
    values = [(name, hexbits(step(*args))) for name, step in variants]
    own = values[0][1]
    others = ", ".join(f"{name} {value}" + ("" if value != own else " (same)") for name, value in values[1:])
    print(f"{label}: {own}; {others}")


def rows():
    """The rows of tests/fade_steps_test.cpp."""
    for x, n in [(1527, 44100), (22050, 44100)]:
        print(f"fade_position({x}, {n}): {hexbits(fade_position(x, n))}; in double alone {hexbits(dbl(F(x, n)))}")
    for x, n in [(30870, 44100), (2774, 1323000), (12817, 44100), (20258, 44100), (26246, 308700)]:
        show(f"linear_gain({x}, {n})", LINEAR_GAIN, x, n)
    for x, n in [(304, 44100), (708, 308700), (405, 1323000), (17713, 44100), (7681, 44100), (15867, 308700),
                 (3453, 1278900), (22973, 1323000), (8151, 1323000)]:
        show(f"cosine_angle({x}, {n})", COSINE_ANGLE, x, n)
    for pos, p in [("3FC15D9981D2A0D2", "3FD91232C90992FB"), ("3EA95CC518DFF07F", "3FEFFFF50CDA6C63")]:
        show(f"mixed_gain(0x{pos}, 0x{p})", MIXED_GAIN, from_hex(pos), from_hex(p))
    show("cosine_gain(0xBF0EDA893468DFFC)", COSINE_GAIN, from_hex("BF0EDA893468DFFC"))


def search(limit=3, frames_per_window=40000):
    """Inputs from real fade windows where an alternative gives other bits than
    the step's own order: for linear_gain and cosine_angle up to `limit` per
    alternative among the first frames of a few windows; for mixed_gain every
    frame of every window where the order could matter."""
    for seconds in (1, 7, 14, 29, 30):
        n = seconds * SAMPLE_RATE
        found = {}
        for x in range(1, min(n, frames_per_window)):
            for step, variants in (("linear_gain", LINEAR_GAIN), ("cosine_angle", COSINE_ANGLE)):
                own = variants[0][1](x, n)
                for name, alternative in variants[1:-1]:  # the double-only form has its own rows
                    if found.get((step, name), 0) < limit and alternative(x, n) != own:
                        found[(step, name)] = found.get((step, name), 0) + 1
                        print(f"{step}({x}, {n}): {hexbits(own)}; {name} gives {hexbits(alternative(x, n))}")
        for step, variants in (("linear_gain", LINEAR_GAIN), ("cosine_angle", COSINE_ANGLE)):
            for name, _ in variants[1:-1]:
                if (step, name) not in found:
                    print(f"{step}: {name} gives the same bits on frames 1 to {frames_per_window - 1} of N {n}")
    # Once position >= 2^-12, 1 - position is exact in 64 bits, and so are
    # pow + 1 and pow - position (pow > 0.001 > 2^-10): each order then rounds
    # the same exact sum once. Only the frames below N / 4096 are left.
    differing = 0
    frames = 0
    for seconds in range(1, 31):
        n = seconds * SAMPLE_RATE
        for x in range(1, n // 2048 + 1):
            pos = fade_position(x, n)
            pow_result = F(math.pow(FADE_FLOOR, float(pos)))
            own = MIXED_GAIN[0][1](pos, pow_result)
            frames += 1
            for name, alternative in MIXED_GAIN[1:-1]:
                if alternative(pos, pow_result) != own:
                    differing += 1
                    print(f"mixed_gain({hexbits(pos)}, {hexbits(pow_result)}) [x {x}, N {n}]: {hexbits(own)};"
                          f" {name} gives {hexbits(alternative(pos, pow_result))}")
    print(f"mixed_gain: {differing} differing results from the other orders on {frames} frames (x <= N / 2048,"
          f" every window of 1 to 30 seconds)")


def main():
    if sys.argv[1:] == ["--search"]:
        search()
    elif len(sys.argv) == 1:
        rows()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
