#!/usr/bin/env python3
"""Turns tmux captures into a conformance case: the screen text and a JSON of the rest.

usage: record-vt-case.py INNER OUTER STATE NOTE SCREEN_OUT JSON_OUT

INNER is `capture-pane -p -e -N` of the pane that ran the program: the text of each row. OUTER is
the same screen as drawn by a client into a second tmux: the backgrounds of erased cells, which
INNER leaves out. Both carry SGR state from row to row. tmux keeps DEC line-drawing characters as
ASCII with a charset flag, written as SO ... SI in a capture; they become the Unicode characters
the screen shows.
"""
import ctypes
import ctypes.util
import json
import re
import sys

libc = ctypes.CDLL(ctypes.util.find_library("c"))
libc.setlocale(6, b"C.UTF-8")  # LC_ALL; tmux measures with the C library's wcwidth

DEC_GRAPHICS = dict(zip(
    "`abcdefghijklmnopqrstuvwxyz{|}~",
    "◆▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽├┤┴┬│≤≥π≠£·"))

SGR = re.compile(r"\x1b\[([0-9;:]*)m")
OTHER_ESC = re.compile(r"\x1b(\[[0-9;:?<>=!]*[ -/]*[@-~]|\][^\x07\x1b]*(\x07|\x1b\\)|.)")


def width(ch):
    w = libc.wcwidth(ctypes.c_wchar(ch))
    return max(w, 0)


def apply_sgr(params, bg):
    ps = [int(p) if p else 0 for p in re.split(r"[;:]", params)] if params else [0]
    i = 0
    while i < len(ps):
        p = ps[i]
        if p == 0 or p == 49:
            bg = None
        elif 40 <= p <= 47:
            bg = str(p - 40)
        elif 100 <= p <= 107:
            bg = str(p - 100 + 8)
        elif p in (38, 48, 58) and i + 1 < len(ps):
            if ps[i + 1] == 5 and i + 2 < len(ps):
                if p == 48:
                    bg = str(ps[i + 2])
                i += 2
            elif ps[i + 1] == 2 and i + 4 < len(ps):
                if p == 48:
                    bg = "#%02x%02x%02x" % tuple(ps[i + 2:i + 5])
                i += 4
        i += 1
    return bg


def parse(capture):
    """Rows of cells (text, bg); a wide character is one cell that counts two columns."""
    rows, bg, charset = [], None, False
    for line in capture.split("\n"):
        cells, pos = [], 0
        while pos < len(line):
            ch = line[pos]
            if ch == "\x1b":
                m = SGR.match(line, pos)
                if m:
                    bg = apply_sgr(m.group(1), bg)
                    pos = m.end()
                    continue
                m = OTHER_ESC.match(line, pos)
                pos = m.end() if m else pos + 1
                continue
            pos += 1
            if ch == "\x0e":
                charset = True
                continue
            if ch == "\x0f":
                charset = False
                continue
            if charset:
                ch = DEC_GRAPHICS.get(ch, ch)
            w = width(ch)
            if w == 0 and cells:
                cells[-1][0] += ch
                continue
            cells.append([ch, bg, max(w, 1)])
        rows.append(cells)
    return rows


def main():
    inner_path, outer_path, state_path, note, screen_out, json_out = sys.argv[1:7]
    cx, cy, alt, visible, cols, nrows = open(state_path).read().split()
    cols, nrows = int(cols), int(nrows)
    inner = parse(open(inner_path, encoding="utf-8").read())[:nrows]
    outer = parse(open(outer_path, encoding="utf-8").read())[:nrows]
    text = ["".join(c[0] for c in row) for row in inner]
    text += [""] * (nrows - len(text))
    shown = ["".join(c[0] for c in row).rstrip(" ") for row in outer]
    shown += [""] * (nrows - len(shown))
    for y, (a, b) in enumerate(zip(text, shown)):
        if a.rstrip(" ") != b:
            sys.exit(f"record-vt-case: row {y} differs between capture and client view:\n"
                     f"  {a!r}\n  {b!r}")
    wide = []  # [row, column] of each character that takes two cells
    for y, row in enumerate(inner):
        x = 0
        for ch, bg, w in row:
            if w == 2:
                wide.append([y, x])
            x += w
    erased = []  # [row, first column, end column, colour] runs of blank cells with a background
    for y, row in enumerate(outer):
        x = 0
        for ch, bg, w in row:
            if ch == " " and bg is not None:
                if erased and erased[-1][0] == y and erased[-1][2] == x and erased[-1][3] == bg:
                    erased[-1][2] += 1
                else:
                    erased.append([y, x, x + 1, bg])
            x += w
    with open(screen_out, "w", encoding="utf-8") as f:
        f.write("\n".join(text) + "\n")
    case = {
        "cols": cols,
        "rows": nrows,
        "cursor": [int(cx), int(cy)],
        "cursor_visible": visible == "1",
        "alt_screen": alt == "1",
        "wide": wide,
        "erased_bg": erased,
    }
    if note:
        case["note"] = note
    with open(json_out, "w", encoding="utf-8") as f:
        json.dump(case, f, indent=None, separators=(", ", ": "))
        f.write("\n")


if __name__ == "__main__":
    main()
