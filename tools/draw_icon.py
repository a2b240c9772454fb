#!/usr/bin/env python3
"""Draws loopcut's program icon and writes it as a multi-size .ico file.

usage: draw_icon.py OUTPUT.ico

The picture: a short waveform, as level bars, inside a ring that ends in an
arrowhead (the loop), on a rounded dark-blue square. Every size is drawn
from the same shapes, anti-aliased by sampling each pixel on a grid. The
16, 32 and 48 px images are stored as 32-bit bitmaps, the 256 px one as PNG,
which is how Windows expects them. Standard library only.
"""

import math
import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)

BACKGROUND_TOP = (31, 58, 96)
BACKGROUND_BOTTOM = (18, 34, 60)
WAVE = (236, 244, 252)
LOOP = (255, 158, 40)

# The ring: centre, radius and stroke width in units of the icon's side, and
# the gap on its right where the arrowhead points into.
RING_CENTRE = (0.5, 0.5)
RING_RADIUS = 0.335
RING_WIDTH = 0.085
RING_GAP_DEGREES = 70.0

# Level bars across the ring's middle: their heights as a share of the side,
# the span from the first bar's left edge to the last one's pitch end, and
# the share of each pitch a bar fills. At 16 px seven bars would run
# together: three, two pixels wide, on whole pixels.
BARS = ((0.10, 0.22, 0.36, 0.26, 0.40, 0.20, 0.12), (0.265, 0.735), 0.62)
SMALL_BARS = ((0.25, 0.50, 0.25), (4 / 16, 13 / 16), 2 / 3)


def in_background(x, y):
    """The rounded square, with a small margin."""
    margin, radius = 0.035, 0.19
    lo, hi = margin + radius, 1.0 - margin - radius
    dx = max(lo - x, 0.0, x - hi)
    dy = max(lo - y, 0.0, y - hi)
    return dx * dx + dy * dy <= radius * radius and margin <= x <= 1.0 - margin and margin <= y <= 1.0 - margin


def ring_angle(x, y):
    """The angle of a point around the ring's centre, in degrees, 0 to 360,
    counted counter-clockwise from the right as on paper (y grows down)."""
    return math.degrees(math.atan2(RING_CENTRE[1] - y, x - RING_CENTRE[0])) % 360.0


def in_ring(x, y):
    """The ring's stroke, without its gap: it runs counter-clockwise from the
    lower end of the gap round to its upper end."""
    distance = math.hypot(x - RING_CENTRE[0], y - RING_CENTRE[1])
    if abs(distance - RING_RADIUS) > RING_WIDTH / 2:
        return False
    angle = ring_angle(x, y)
    return RING_GAP_DEGREES / 2 <= angle <= 360.0 - RING_GAP_DEGREES / 2


def arrowhead():
    """The arrowhead's three corners: its base across the stroke where the ring
    ends below the gap, its tip ahead along the ring's direction there."""
    end = math.radians(360.0 - RING_GAP_DEGREES / 2)
    cx, cy = RING_CENTRE
    # On paper coordinates: a point at angle a is (cx + r cos a, cy - r sin a).
    base_x, base_y = cx + RING_RADIUS * math.cos(end), cy - RING_RADIUS * math.sin(end)
    radial = (math.cos(end), -math.sin(end))
    ahead = (-math.sin(end), -math.cos(end))  # counter-clockwise on paper
    half = RING_WIDTH * 1.25
    length = RING_WIDTH * 2.2
    return (
        (base_x + radial[0] * half, base_y + radial[1] * half),
        (base_x - radial[0] * half, base_y - radial[1] * half),
        (base_x + ahead[0] * length, base_y + ahead[1] * length),
    )


ARROWHEAD = arrowhead()


def in_triangle(x, y, corners):
    (ax, ay), (bx, by), (cx, cy) = corners
    d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by)
    d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy)
    d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay)
    negative = d1 < 0 or d2 < 0 or d3 < 0
    positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (negative and positive)


def in_bars(x, y, layout):
    heights, (left, right), share = layout
    if not left <= x < right:
        return False
    pitch = (right - left) / len(heights)
    index = int((x - left) / pitch)
    if x - left - index * pitch > pitch * share:
        return False  # the gap after a bar
    return abs(y - 0.5) <= heights[index] / 2


def background_colour(y):
    return tuple(round(t + (b - t) * y) for t, b in zip(BACKGROUND_TOP, BACKGROUND_BOTTOM))


def draw(size):
    """The icon at `size` px as rows of (r, g, b, a) tuples, top row first."""
    grid = 8 if size <= 48 else 4
    bars = SMALL_BARS if size <= 16 else BARS
    step = 1.0 / (size * grid)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            total = [0.0, 0.0, 0.0, 0.0]
            for sy in range(grid):
                y = (py * grid + sy + 0.5) * step
                for sx in range(grid):
                    x = (px * grid + sx + 0.5) * step
                    if in_ring(x, y) or in_triangle(x, y, ARROWHEAD):
                        colour = LOOP
                    elif in_bars(x, y, bars):
                        colour = WAVE
                    elif in_background(x, y):
                        colour = background_colour(y)
                    else:
                        continue
                    total[0] += colour[0]
                    total[1] += colour[1]
                    total[2] += colour[2]
                    total[3] += 1.0
            covered = total[3]
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(total[0] / covered), round(total[1] / covered), round(total[2] / covered),
                            round(255 * covered / (grid * grid))))
        rows.append(row)
    return rows


def bitmap_image(rows):
    """A 32-bit icon bitmap: the header (twice the height, for the mask), the
    pixels bottom row first in BGRA, then an all-clear AND mask."""
    size = len(rows)
    mask_row_bytes = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, size * size * 4 + mask_row_bytes * size,
                         0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    return header + pixels + bytes(mask_row_bytes * size)


def png_image(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + b"".join(bytes(pixel) for pixel in row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon_file(images):
    """The .ico container: a directory of (size, image bytes) entries, then the images."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(data for _, data in images)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2])
    images = []
    for size in SIZES:
        rows = draw(size)
        images.append((size, png_image(rows) if size >= 256 else bitmap_image(rows)))
    with open(sys.argv[1], "wb") as out:
        out.write(icon_file(images))


if __name__ == "__main__":
    main()
