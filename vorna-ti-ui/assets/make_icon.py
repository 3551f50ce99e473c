#!/usr/bin/env python3
"""Draws the viewer's window icon, icon.png: 256 x 256, 8-bit RGBA, not interlaced.

A dark rounded tile with radar rings and a sweep, and an orange "V" across it. Run it from
any folder; it writes icon.png beside itself. Only the standard library is used.
"""
import math
import os
import struct
import zlib

SIZE = 256
SAMPLES = 4  # per axis, for smooth edges
CORNER = 52
BACKGROUND_TOP = (18, 30, 48)
BACKGROUND_BOTTOM = (8, 14, 24)
RING = (64, 170, 190)
SWEEP = (64, 170, 190)
MARK = (236, 112, 36)


def inside_tile(x, y):
    """True inside the rounded square that fills the picture."""
    cx = min(max(x, CORNER), SIZE - CORNER)
    cy = min(max(y, CORNER), SIZE - CORNER)
    return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER ** 2


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def blend(under, over, amount):
    return tuple(u + (o - u) * amount for u, o in zip(under, over))


def shade(x, y):
    """The colour at one sample point, or None outside the tile."""
    if not inside_tile(x, y):
        return None
    colour = blend(BACKGROUND_TOP, BACKGROUND_BOTTOM, y / SIZE)
    centre_x, centre_y = SIZE / 2, SIZE / 2 + 6
    radius = math.hypot(x - centre_x, y - centre_y)
    for ring in (38, 70, 102):
        if abs(radius - ring) < 2.2:
            colour = blend(colour, RING, 0.55)
    angle = math.atan2(y - centre_y, x - centre_x)
    sweep_start = -math.pi / 2
    offset = (angle - sweep_start) % (2 * math.pi)
    if radius < 104 and offset < math.pi / 3:
        colour = blend(colour, SWEEP, 0.35 * (1 - offset / (math.pi / 3)))
    left = distance_to_segment(x, y, 70, 72, 128, 196)
    right = distance_to_segment(x, y, 186, 72, 128, 196)
    if min(left, right) < 15:
        colour = MARK
    return colour


def pixel(px, py):
    total = [0.0, 0.0, 0.0]
    covered = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            colour = shade(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
            if colour is not None:
                covered += 1
                for i in range(3):
                    total[i] += colour[i]
    if covered == 0:
        return (0, 0, 0, 0)
    rgb = tuple(int(round(c / covered)) for c in total)
    return rgb + (int(round(255 * covered / SAMPLES ** 2)),)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # no filter
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # RGBA, not interlaced
    png = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += png_chunk(b"IEND", b"")
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "icon.png"), "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
