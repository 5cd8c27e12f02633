#!/usr/bin/env python3
"""kelvra-atlas: JSON for a good size, a readable PNG, clear errors for bad arguments."""
import json
import os
import subprocess
import sys
import tempfile
import zlib

tool = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def run(*args):
    return subprocess.run([tool, *args], capture_output=True, text=True, timeout=60)


with tempfile.TemporaryDirectory() as tmp:
    png = os.path.join(tmp, "atlas.png")
    r = run("28", "--png", png)
    check(r.returncode == 0, f"exit {r.returncode}: {r.stderr}")
    d = json.loads(r.stdout)
    check((d["cell_width"], d["cell_height"], d["atlas_width"], d["atlas_height"]) == (13, 28, 240, 180),
          f"sizes {d}")
    check(len(d["glyphs"]) == 94 and "32" not in d["glyphs"], "94 glyphs without space")
    m = d["glyphs"]["77"]
    check(list(m) == ["uv_x", "uv_y", "uv_w", "uv_h", "offset_x", "offset_y", "glyph_width",
                      "glyph_height"], f"fields {list(m)}")
    check((m["offset_x"], m["offset_y"], m["glyph_width"], m["glyph_height"]) == (1, 6, 11, 16),
          f"M {m}")
    check(abs(m["uv_x"] * 240 - 196) < 1e-3 and abs(m["uv_y"] * 180 - 61) < 1e-3, f"M slot {m}")
    with open(png, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature")
    width, height, depth, colour = (int.from_bytes(data[16:20], "big"),
                                    int.from_bytes(data[20:24], "big"), data[24], data[25])
    check((width, height, depth, colour) == (240, 180, 8, 0), f"PNG header {width}x{height}")

    for args in [(), ("0",), ("-3",), ("abc",), ("28x",), ("nan",), ("1e9",), ("28", "14"),
                 ("28", "--png")]:
        r = run(*args)
        check(r.returncode == 2 and r.stderr.strip() != "" and r.stdout == "",
              f"{args}: exit {r.returncode}")
    r = run("28", "--png", os.path.join(tmp, "missing-dir", "a.png"))
    check(r.returncode == 1 and "cannot write" in r.stderr and r.stdout == "", f"unwritable: {r.stderr}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
