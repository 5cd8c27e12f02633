#!/usr/bin/env python3
"""Pixel queries on a screenshot, for the selection/search end-to-end checks.

  pixels.py box   IMAGE COLOR            -> "x0 y0 x1 y1 count" of pixels of that colour, or "none"
  pixels.py count IMAGE COLOR X0 Y0 X1 Y1 -> number of such pixels in [X0,X1) x [Y0,Y1)

COLOR is a name below, matched with a small tolerance.
"""
import subprocess
import sys

def _encodings(rgb):
    """The bytes a colour shows as: stored unchanged, or encoded by an sRGB framebuffer."""
    def srgb(c):
        return 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
    return [tuple(round(c * 255) for c in rgb), tuple(round(srgb(c) * 255) for c in rgb)]


def _near(rgb, tol=8):
    targets = _encodings(rgb)
    return lambda r, g, b: any(
        abs(r - t[0]) <= tol and abs(g - t[1]) <= tol and abs(b - t[2]) <= tol for t in targets)


COLORS = {
    "red": _near((0.8, 0.22, 0.22)),  # palette entry 1 as a cell background
    "orange": _near((1.0, 0.6, 0.0)),  # background of the current search match
    "searchbar": _near((0.18, 0.18, 0.22)),  # search bar cells
}


def load(path):
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                          stdout=subprocess.PIPE).stdout
    # P6 header: magic, width, height, maxval, each separated by whitespace.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    return int(fields[1]), int(fields[2]), data[pos:]


def main():
    cmd, path, color = sys.argv[1], sys.argv[2], COLORS[sys.argv[3]]
    w, h, px = load(path)
    x0, y0, x1, y1 = 0, 0, w, h
    if cmd == "count":
        x0, y0, x1, y1 = (int(v) for v in sys.argv[4:8])
        x1, y1 = min(x1, w), min(y1, h)
    bx0, by0, bx1, by1, n = w, h, -1, -1, 0
    for y in range(max(y0, 0), y1):
        row = px[(y * w) * 3:(y * w + w) * 3]
        for x in range(max(x0, 0), x1):
            i = x * 3
            if color(row[i], row[i + 1], row[i + 2]):
                n += 1
                bx0, by0, bx1, by1 = min(bx0, x), min(by0, y), max(bx1, x), max(by1, y)
    if cmd == "count":
        print(n)
    elif n == 0:
        print("none")
    else:
        print(bx0, by0, bx1 + 1, by1 + 1, n)


if __name__ == "__main__":
    main()
