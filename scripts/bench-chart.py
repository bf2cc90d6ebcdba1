#!/usr/bin/env python3
"""Draws the lookup contenders of a geodex-bench run as a bar chart (PNG) for the README.

  build/release/bench/geodex-bench --benchmark_out=bench.json --benchmark_out_format=json
  scripts/bench-chart.py bench.json docs/bench.png

One bar per contender: nanoseconds per lookup, on the same seeded keys. Uses matplotlib when
it is installed (Debian: python3-matplotlib) and otherwise writes the PNG itself, with a small
built-in bitmap font, so the chart needs nothing beyond python3.
"""
import json
import struct
import sys
import zlib

# (benchmark name, label, group); groups share a colour.
CONTENDERS = [
    ("BM_FlatFloorSearch/random", "flat floor search", "random"),
    ("BM_GeodexLookupBin/preload/random", "geodex LookupBin preload", "random"),
    ("BM_GeodexLookupBin/dynamic_warm/random", "geodex LookupBin dynamic warm", "random"),
    ("BM_MmdbLookupSockaddr/random", "libmaxminddb sockaddr", "random"),
    ("BM_GeodexLookupText/random_text", "geodex Lookup text", "text"),
    ("BM_MmdbLookupString/random_text", "libmaxminddb string", "text"),
    ("BM_FlatFloorSearch/sequential", "flat floor search seq", "sequential"),
    ("BM_GeodexLookupBin/preload/sequential", "geodex LookupBin seq", "sequential"),
    ("BM_MmdbLookupSockaddr/sequential", "libmaxminddb seq", "sequential"),
]
COLOURS = {"random": (0x1f, 0x77, 0xb4), "text": (0xff, 0x7f, 0x0e),
           "sequential": (0x2c, 0xa0, 0x2c)}


def load(path):
    """ns per lookup by benchmark name: the fastest repetition, as geodex-bench's summary."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    found = {}
    for run in runs:
        rate = run.get("items_per_second")
        if not rate or run.get("error_occurred") or run.get("run_type") == "aggregate":
            continue
        name = run.get("run_name", run["name"])
        found[name] = min(found.get(name, float("inf")), 1e9 / rate)
    return [(label, group, found[name]) for name, label, group in CONTENDERS if name in found]


def draw_matplotlib(bars, title, out):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(8, 0.45 * len(bars) + 1.2), dpi=100)
    labels = [b[0] for b in bars][::-1]
    values = [b[2] for b in bars][::-1]
    colours = ["#%02x%02x%02x" % COLOURS[b[1]] for b in bars][::-1]
    ax.barh(labels, values, color=colours)
    for y, v in enumerate(values):
        ax.text(v, y, " %.1f" % v, va="center")
    ax.set_xlabel("ns per lookup (lower is better)")
    ax.set_title(title)
    ax.set_xlim(0, max(values) * 1.15)
    fig.tight_layout()
    fig.savefig(out)


# 5x7 glyphs, one string of 7 rows of 5 bits each; lower case is drawn as upper case.
FONT = {
    " ": "00000" * 7,
    "0": "01110100011001110101110011000101110", "1": "00100011000010000100001000010001110",
    "2": "01110100010000100010001000100011111", "3": "11111000100010000010000011000101110",
    "4": "00010001100101010010111110001000010", "5": "11111100001111000001000011000101110",
    "6": "00110010001000011110100011000101110", "7": "11111000010001000100010000100001000",
    "8": "01110100011000101110100011000101110", "9": "01110100011000101111000010001001100",
    "A": "01110100011000111111100011000110001", "B": "11110100011000111110100011000111110",
    "C": "01110100011000010000100001000101110", "D": "11100100101000110001100011001011100",
    "E": "11111100001000011110100001000011111", "F": "11111100001000011110100001000010000",
    "G": "01110100011000010111100011000101111", "H": "10001100011000111111100011000110001",
    "I": "01110001000010000100001000010001110", "J": "00111000100001000010000101001001100",
    "K": "10001100101010011000101001001010001", "L": "10000100001000010000100001000011111",
    "M": "10001110111010110101100011000110001", "N": "10001100011100110101100111000110001",
    "O": "01110100011000110001100011000101110", "P": "11110100011000111110100001000010000",
    "Q": "01110100011000110001101011001001101", "R": "11110100011000111110101001001010001",
    "S": "01111100001000001110000010000111110", "T": "11111001000010000100001000010000100",
    "U": "10001100011000110001100011000101110", "V": "10001100011000110001100010101000100",
    "W": "10001100011000110101101011010101010", "X": "10001100010101000100010101000110001",
    "Y": "10001100011000101010001000010000100", "Z": "11111000010001000100010001000011111",
    ".": "00000000000000000000000000110001100", ",": "00000000000000000000001100010001000",
    "(": "00010001000100001000010000010000010", ")": "01000001000001000010000100010001000",
    "/": "00000000010001000100010001000000000", "-": "00000000000000011111000000000000000",
    ":": "00000011000110000000011000110000000",
    "=": "00000000001111100000111110000000000", "_": "00000000000000000000000000000011111",
}


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = bytearray(b"\xff" * (width * height * 3))

    def rect(self, x, y, w, h, colour):
        for row in range(max(0, y), min(self.height, y + h)):
            start = (row * self.width + max(0, x)) * 3
            end = (row * self.width + min(self.width, x + w)) * 3
            self.pixels[start:end] = bytes(colour) * ((end - start) // 3)

    def text(self, x, y, text, scale=2, colour=(0, 0, 0)):
        for ch in text:
            glyph = FONT.get(ch) or FONT.get(ch.upper()) or FONT[" "]
            for i, bit in enumerate(glyph):
                if bit == "1":
                    self.rect(x + (i % 5) * scale, y + (i // 5) * scale, scale, scale, colour)
            x += 6 * scale

    def png(self, out):
        raw = b"".join(b"\x00" + bytes(self.pixels[r * self.width * 3:(r + 1) * self.width * 3])
                       for r in range(self.height))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        with open(out, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
            f.write(chunk(b"IEND", b""))


def draw_builtin(bars, title, out):
    label_width, bar_space, row, top = 12 * 31, 420, 28, 50
    canvas = Canvas(label_width + bar_space + 110, top + row * len(bars) + 40)
    canvas.text(10, 12, title)
    most = max(b[2] for b in bars)
    for i, (label, group, ns) in enumerate(bars):
        y = top + i * row
        canvas.text(10, y + 5, label)
        width = max(1, int(bar_space * ns / most))
        canvas.rect(label_width, y, width, row - 8, COLOURS[group])
        canvas.text(label_width + width + 6, y + 5, "%.1f" % ns)
    canvas.text(label_width, top + row * len(bars) + 10, "ns per lookup (lower is better)")
    canvas.png(out)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: bench-chart.py BENCH.json [OUT.png]")
    out = sys.argv[2] if len(sys.argv) == 3 else "bench.png"
    bars = load(sys.argv[1])
    if not bars:
        sys.exit("bench-chart.py: no lookup contenders in " + sys.argv[1])
    title = "geodex-bench: ns per lookup, same seeded keys"
    try:
        draw_matplotlib(bars, title, out)
    except ImportError:
        draw_builtin(bars, title, out)
    print(out)


if __name__ == "__main__":
    main()
