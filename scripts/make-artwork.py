#!/usr/bin/env python3
"""Draws the application's pictures into resources/ (Python 3 standard library only).

Every shape is a signed distance field in pixel units, so edges are anti-aliased
analytically and the output depends on nothing but this file: running the script
twice writes identical bytes. Usage: scripts/make-artwork.py [output folder]
"""

import math
import os
import struct
import sys
import zlib

# =============================================================================
# Canvas: premultiplied float RGBA, composited with "source over".


def clamp01(v):
    return 0.0 if v < 0.0 else (1.0 if v > 1.0 else v)


def rgb(hex_text, alpha=1.0):
    v = int(hex_text, 16)
    return ((v >> 16) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0, alpha)


def mix(c0, c1, t):
    t = clamp01(t)
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


class Canvas:
    def __init__(self, width, height, ground=None):
        self.w, self.h = width, height
        fill = (0.0, 0.0, 0.0, 0.0) if ground is None else ground[:3] + (1.0,)
        self.px = [list(fill) for _ in range(width * height)]

    def fill(self, shape, paint, opacity=1.0):
        """Covers the shape with paint, a colour tuple or a function (x, y) -> colour."""
        sdf, (x0, y0, x1, y1) = shape
        x0, y0 = max(0, int(math.floor(x0)) - 1), max(0, int(math.floor(y0)) - 1)
        x1, y1 = min(self.w, int(math.ceil(x1)) + 1), min(self.h, int(math.ceil(y1)) + 1)
        solid = not callable(paint)
        for y in range(y0, y1):
            py = y + 0.5
            row = y * self.w
            for x in range(x0, x1):
                px = x + 0.5
                cover = 0.5 - sdf(px, py)
                if cover <= 0.0:
                    continue
                r, g, b, a = paint if solid else paint(px, py)
                a *= opacity * (1.0 if cover >= 1.0 else cover)
                if a <= 0.0:
                    continue
                d = self.px[row + x]
                k = 1.0 - a
                d[0] = r * a + d[0] * k
                d[1] = g * a + d[1] * k
                d[2] = b * a + d[2] * k
                d[3] = a + d[3] * k

    def rows(self, with_alpha):
        for y in range(self.h):
            out = bytearray()
            for r, g, b, a in self.px[y * self.w:(y + 1) * self.w]:
                if with_alpha:
                    if a <= 0.0:
                        out += b"\0\0\0\0"
                        continue
                    r, g, b = r / a, g / a, b / a
                    out += bytes((to_byte(r), to_byte(g), to_byte(b), to_byte(a)))
                else:
                    out += bytes((to_byte(r), to_byte(g), to_byte(b)))
            yield bytes(out)


def to_byte(v):
    return int(clamp01(v) * 255.0 + 0.5)


# =============================================================================
# Shapes: (signed distance function, bounding box).


def circle(cx, cy, r):
    return (lambda x, y: math.hypot(x - cx, y - cy) - r), (cx - r, cy - r, cx + r, cy + r)


def ring(cx, cy, r, width):
    half = width * 0.5
    return ((lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - half),
            (cx - r - half, cy - r - half, cx + r + half, cy + r + half))


def rounded_rect(x0, y0, x1, y1, radius):
    cx, cy = (x0 + x1) * 0.5, (y0 + y1) * 0.5
    hx, hy = (x1 - x0) * 0.5 - radius, (y1 - y0) * 0.5 - radius

    def sdf(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius

    return sdf, (x0, y0, x1, y1)


def outline(shape, width):
    sdf, (x0, y0, x1, y1) = shape
    half = width * 0.5
    return (lambda x, y: abs(sdf(x, y)) - half), (x0 - half, y0 - half, x1 + half, y1 + half)


def intersect(a, b):
    return (lambda x, y: max(a[0](x, y), b[0](x, y))), a[1]


def polygon(points):
    """Closed polygon; exact distance to its edges, sign by the even-odd rule."""
    points = [p for i, p in enumerate(points) if p != points[i - 1]]
    n = len(points)
    xs, ys = [p[0] for p in points], [p[1] for p in points]

    def sdf(x, y):
        best = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[i - 1]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = clamp01((wx * ex + wy * ey) / (ex * ex + ey * ey))
            dx, dy = wx - ex * t, wy - ey * t
            best = min(best, dx * dx + dy * dy)
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
                inside = not inside
        d = math.sqrt(best)
        return -d if inside else d

    return sdf, (min(xs), min(ys), max(xs), max(ys))


def segment_distance(x, y, ax, ay, bx, by):
    ex, ey = bx - ax, by - ay
    wx, wy = x - ax, y - ay
    length2 = ex * ex + ey * ey
    t = 0.0 if length2 == 0.0 else clamp01((wx * ex + wy * ey) / length2)
    return math.hypot(wx - ex * t, wy - ey * t)


def strokes(segments, width):
    """Round-capped polyline segments [(ax, ay, bx, by), ...] of one width."""
    half = width * 0.5
    xs = [v for s in segments for v in (s[0], s[2])]
    ys = [v for s in segments for v in (s[1], s[3])]

    def sdf(x, y):
        return min(segment_distance(x, y, *s) for s in segments) - half

    return sdf, (min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half)


# =============================================================================
# A small stroke font: glyphs drawn with lines and arcs in a box one unit high
# (cap line at y 0, baseline at y 1, x-height at y 0.3).


def arc(cx, cy, r, a0, a1, steps=None):
    """Arc as line segments, angles in degrees counter-clockwise on screen."""
    steps = steps or max(4, int(abs(a1 - a0) / 10))
    pts = []
    for i in range(steps + 1):
        a = math.radians(a0 + (a1 - a0) * i / steps)
        pts.append((round(cx + r * math.cos(a), 6), round(cy - r * math.sin(a), 6)))
    return [(p[0], p[1], q[0], q[1]) for p, q in zip(pts, pts[1:])]


GLYPHS = {
    # (advance, segments)
    "D": (0.78, [(0, 0, 0, 1), (0, 0, 0.28, 0), (0, 1, 0.28, 1)] + arc(0.28, 0.5, 0.5, 90, -90)),
    "o": (0.70, arc(0.35, 0.65, 0.35, 0, 360, 36)),
    "n": (0.60, [(0, 0.3, 0, 1), (0.6, 0.6, 0.6, 1)] + arc(0.3, 0.6, 0.3, 180, 0)),
    "a": (0.68, [(0.68, 0.3, 0.68, 1)] + arc(0.34, 0.65, 0.34, 0, 360, 36)),
    "t": (0.42, [(0.14, 0.02, 0.14, 0.8), (0, 0.3, 0.4, 0.3)] + arc(0.36, 0.8, 0.22, 180, 270)),
    "e": (0.70, [(0.02, 0.65, 0.7, 0.65)] + arc(0.35, 0.65, 0.35, 0, 310, 31)),
    "Q": (1.00, arc(0.5, 0.5, 0.5, 0, 360, 36) + [(0.62, 0.72, 0.98, 1.06)]),
    "U": (0.70, [(0, 0, 0, 0.65), (0.7, 0, 0.7, 0.65)] + arc(0.35, 0.65, 0.35, 180, 360)),
    "I": (0.0, [(0, 0, 0, 1)]),
    "L": (0.42, [(0, 0, 0, 1), (0, 1, 0.5, 1)]),
    "O": (1.00, arc(0.5, 0.5, 0.5, 0, 360, 36)),
    "N": (0.72, [(0, 1, 0, 0), (0, 0, 0.72, 1), (0.72, 1, 0.72, 0)]),
}


def text_width(text, size, weight, tracking):
    gap = size * tracking + weight
    return sum(GLYPHS[c][0] * size for c in text) + gap * (len(text) - 1)


def text_shape(text, x, top, size, weight, tracking=0.22):
    """Stroke outline of the text, its cap line at top, size units high."""
    segments = []
    pen = x
    for c in text:
        advance, parts = GLYPHS[c]
        segments += [(pen + ax * size, top + ay * size, pen + bx * size, top + by * size)
                     for ax, ay, bx, by in parts]
        pen += advance * size + size * tracking + weight
    return strokes(segments, weight)


# =============================================================================
# Pictures.

DARK_GROUND = rgb("2b2b2b")
WINDOW_GROUND = rgb("555555")  # the main window's dark grey, behind the maker's logo
METER_GREEN, METER_YELLOW, METER_RED = rgb("3ccf5a"), rgb("ffd23c"), rgb("ff4a3d")


def vertical(c0, c1, y0, y1):
    return lambda x, y: mix(c0, c1, (y - y0) / (y1 - y0))


def draw_meter_bars(cv, x0, y_bottom, bar_w, gap, seg_h, seg_gap, heights, full, colour=None):
    """Segmented level bars; heights in segments, coloured by segment position."""
    for i, count in enumerate(heights):
        bx = x0 + i * (bar_w + gap)
        for s in range(count):
            sy = y_bottom - (s + 1) * seg_h - s * seg_gap
            c = colour or (METER_RED if s >= full - 2 else METER_YELLOW if s >= full - 5 else METER_GREEN)
            cv.fill(rounded_rect(bx, sy, bx + bar_w, sy + seg_h, min(seg_h, bar_w) * 0.3), c)


def draw_app_icon(cv, ox, oy, size, detailed=True):
    """The recorder icon: a record dot beside segmented meters on a blue tile."""
    u = size / 100.0
    tile = rounded_rect(ox + 4 * u, oy + 4 * u, ox + 96 * u, oy + 96 * u, 20 * u)
    cv.fill(tile, vertical(rgb("2f5f93"), rgb("0e2440"), oy + 4 * u, oy + 96 * u))
    cv.fill(outline(tile, max(1.0, 1.6 * u)), rgb("ffffff", 0.18))
    # Gloss over the upper half of the tile.
    cv.fill(intersect(tile, rounded_rect(ox, oy, ox + 100 * u, oy + 46 * u, 0)),
            vertical(rgb("ffffff", 0.16), rgb("ffffff", 0.0), oy + 4 * u, oy + 46 * u))

    cx, cy, r = (ox + 31 * u, oy + 40 * u, 19 * u) if detailed else (ox + 29 * u, oy + 50 * u, 18 * u)
    cv.fill(ring(cx, cy, r, 4.2 * u), rgb("e9edf2"))
    cv.fill(circle(cx, cy, r - 5.5 * u),
            lambda x, y: mix(rgb("ff6a55"), rgb("b5121b"), ((x - cx) + (y - cy)) / (2 * r) + 0.5))
    cv.fill(circle(cx - 0.27 * r, cy - 0.32 * r, 0.26 * r), rgb("ffffff", 0.35))

    if detailed:
        # A waveform under the dot, as on a recorder's screen.
        levels = [3, 6, 10, 5, 8, 13, 9, 4, 7, 11, 6, 3, 5, 2]
        for i, h in enumerate(levels):
            x = ox + (12.5 + i * 3.0) * u
            cv.fill(strokes([(x, oy + 76 * u - h * u * 0.8, x, oy + 76 * u + h * u * 0.8)], 1.7 * u),
                    rgb("cfe3ff", 0.85))
        heights, full = [8, 12, 10, 14], 14
    else:
        heights, full = [5, 8, 6], 8
    count = len(heights)
    bar_w = (6.0 if detailed else 8.0) * u
    gap = 2.6 * u
    seg_gap = 1.3 * u
    area = 70 * u if detailed else 64 * u
    seg_h = (area - (full - 1) * seg_gap) / full
    x0 = ox + 88 * u - count * bar_w - (count - 1) * gap
    draw_meter_bars(cv, x0, oy + 85 * u if detailed else oy + 82 * u,
                    bar_w, gap, seg_h, seg_gap, heights, full)


def tray_icon():
    cv = Canvas(300, 300, DARK_GROUND)
    draw_app_icon(cv, 10, 10, 280)
    return cv, False


def app_icon():
    cv = Canvas(250, 250)
    draw_app_icon(cv, 0, 0, 250)
    return cv, True


def small_icon():
    cv = Canvas(43, 43, DARK_GROUND)
    draw_app_icon(cv, 0, 0, 43, detailed=False)
    return cv, False


def white_logo():
    """The record dot and meters alone, in white on transparent."""
    cv = Canvas(100, 68)
    white = rgb("ffffff")
    cv.fill(ring(30, 34, 24, 5), white)
    cv.fill(circle(30, 34, 15), white)
    draw_meter_bars(cv, 63, 62, 7, 3.5, 3.6, 2.0, [6, 10, 8], 10, colour=white)
    return cv, True


def donate_button():
    """A pill with a heart and the word "Donate"."""
    cv = Canvas(192, 42)
    pill = rounded_rect(1, 1, 191, 41, 20)
    cv.fill(pill, vertical(rgb("f0554a"), rgb("b3161c"), 1, 41))
    cv.fill(intersect(pill, rounded_rect(0, 0, 192, 21, 0)),
            vertical(rgb("ffffff", 0.28), rgb("ffffff", 0.04), 1, 21))
    cv.fill(outline(rounded_rect(1.5, 1.5, 190.5, 40.5, 19.5), 1.4), rgb("7d0d12", 0.9))

    # Heart: two circles over a rotated square.
    hx, hy, r = 38.0, 20.0, 5.6
    cv.fill(polygon([(hx - 2 * r + 0.9, hy + 0.2), (hx, hy + 2 * r + 1.2), (hx + 2 * r - 0.9, hy + 0.2),
                     (hx, hy - 3)]), rgb("ffffff"))
    cv.fill(circle(hx - r + 0.4, hy - 1.6, r), rgb("ffffff"))
    cv.fill(circle(hx + r - 0.4, hy - 1.6, r), rgb("ffffff"))

    size, weight = 19.0, 3.4
    x = 57 + (122 - text_width("Donate", size, weight, 0.16)) * 0.5
    top = 11.5
    cv.fill(text_shape("Donate", x + 0.8, top + 1.2, size, weight, 0.16), rgb("5a070b", 0.55))
    cv.fill(text_shape("Donate", x, top, size, weight, 0.16), rgb("ffffff"))
    return cv, True


def maker_logo():
    """A Q whose tail is a quill, over the maker's name."""
    cv = Canvas(60, 49, WINDOW_GROUND)
    cx, cy, r = 27.0, 17.5, 12.5
    cv.fill(ring(cx, cy, r, 3.4), rgb("f3efe4"))

    # Feather: a lens along the quill's axis, vane on the upper side.
    ax, ay, bx, by = 20.0, 4.0, 47.5, 30.5
    length = math.hypot(bx - ax, by - ay)
    ux, uy = (bx - ax) / length, (by - ay) / length
    nx, ny = uy, -ux
    upper, lower = [], []
    for i in range(21):
        t = i / 20.0
        w = 5.2 * math.sin(math.pi * min(1.0, t / 0.78)) if t < 0.78 else 0.0
        px, py = ax + ux * length * t, ay + uy * length * t
        upper.append((round(px + nx * w, 4), round(py + ny * w, 4)))
        lower.append((round(px - nx * w * 0.45, 4), round(py - ny * w * 0.45, 4)))
    feather = polygon(upper + lower[::-1])
    cv.fill(feather, lambda x, y: mix(rgb("f6cf6a"), rgb("c9862a"),
                                      ((x - ax) * ux + (y - ay) * uy) / length))
    # Barbs cut into the vane, then the shaft and the nib.
    for t in (0.22, 0.36, 0.5, 0.62):
        px, py = ax + ux * length * t, ay + uy * length * t
        cv.fill(strokes([(px + nx * 1.2, py + ny * 1.2, px + nx * 6 - ux * 2.5, py + ny * 6 - uy * 2.5)], 0.7),
                rgb("8a5a1c", 0.8))
    cv.fill(strokes([(ax + ux * 2, ay + uy * 2, bx, by)], 1.1), rgb("5b3a12"))
    cv.fill(strokes([(bx, by, bx + ux * 3.5, by + uy * 3.5)], 1.6), rgb("e9edf2"))

    width = text_width("QUILLON", 7.6, 1.35, 0.34)
    cv.fill(text_shape("QUILLON", (60 - width) * 0.5, 38.6, 7.6, 1.35, 0.34), rgb("f3efe4"))
    return cv, False


def black_key(pressed):
    cv = Canvas(100, 493)
    body = rounded_rect(3, -20, 97, 490, 9)
    cv.fill(body, vertical(rgb("2a2a2c"), rgb("060606"), 0, 490))
    face_bottom = 466 if pressed else 438
    face = rounded_rect(13, -20, 87, face_bottom, 7)
    top, bottom = ("1c1c1e", "121213") if pressed else ("3a3a3d", "1b1b1c")
    cv.fill(face, vertical(rgb(top), rgb(bottom), 0, face_bottom))
    # A soft highlight stripe down the face and a sheen on the front lip.
    cv.fill(rounded_rect(22, 8, 30, face_bottom - 24, 4),
            vertical(rgb("ffffff", 0.10 if pressed else 0.20), rgb("ffffff", 0.0), 8, face_bottom - 24))
    cv.fill(rounded_rect(9, face_bottom + 4, 91, 486, 6), rgb("ffffff", 0.05 if pressed else 0.10))
    cv.fill(outline(body, 1.2), rgb("000000", 0.9))
    return cv, True


def white_key(pressed):
    cv = Canvas(100, 476)
    body = rounded_rect(1.5, -20, 98.5, 474.5, 8)
    top, bottom = ("e7e4da", "d2cec2") if pressed else ("fdfcf7", "ebe8de")
    cv.fill(body, vertical(rgb(top), rgb(bottom), 0, 474))
    lip = 458 if pressed else 446
    cv.fill(intersect(body, rounded_rect(0, lip, 100, 480, 0)), vertical(rgb("d8d4c8"), rgb("bdb8aa"), lip, 474))
    cv.fill(strokes([(6, lip, 94, lip)], 1.2), rgb("ffffff", 0.9))
    if pressed:
        # The neighbouring keys' shadow falls on a pressed key's top end.
        cv.fill(intersect(body, rounded_rect(0, 0, 100, 60, 0)),
                vertical(rgb("000000", 0.28), rgb("000000", 0.0), 0, 60))
    # Side shading, so adjacent keys read as separate.
    cv.fill(intersect(body, rounded_rect(1, 0, 8, 476, 0)),
            lambda x, y: rgb("000000", 0.10 * (1 - (x - 1.5) / 6.5)))
    cv.fill(intersect(body, rounded_rect(92, 0, 99, 476, 0)),
            lambda x, y: rgb("000000", 0.12 * ((x - 92) / 6.5)))
    cv.fill(outline(body, 1.3), rgb("8f8a7e"))
    return cv, True


PICTURES = [
    ("tray_icon.png", tray_icon),
    ("ico_new2_white_transp.png", white_logo),
    ("ico_new.png", app_icon),
    ("icoFile.png", small_icon),
    ("PaypalButton.png", donate_button),
    ("logo_quillon.png", maker_logo),
    ("keyBoff.png", lambda: black_key(False)),
    ("keyBon.png", lambda: black_key(True)),
    ("keyWoff.png", lambda: white_key(False)),
    ("keyWon.png", lambda: white_key(True)),
]

# =============================================================================
# PNG writer.


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def filter_row(row, prev, bpp):
    """The filter with the smallest sum of absolute differences, as libpng chooses."""
    n = len(row)
    left = bytes(bpp) + row[:-bpp]
    upleft = bytes(bpp) + prev[:-bpp]
    candidates = [
        bytes(row),
        bytes((row[i] - left[i]) & 255 for i in range(n)),
        bytes((row[i] - prev[i]) & 255 for i in range(n)),
        bytes((row[i] - ((left[i] + prev[i]) >> 1)) & 255 for i in range(n)),
        bytes((row[i] - paeth(left[i], prev[i], upleft[i])) & 255 for i in range(n)),
    ]
    cost = [sum(v if v < 128 else 256 - v for v in c) for c in candidates]
    best = cost.index(min(cost))
    return bytes((best,)) + candidates[best]


def encode_png(canvas, with_alpha):
    bpp = 4 if with_alpha else 3
    prev = bytes(canvas.w * bpp)
    raw = bytearray()
    for row in canvas.rows(with_alpha):
        raw += filter_row(row, prev, bpp)
        prev = row
    header = struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 6 if with_alpha else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    os.makedirs(out_dir, exist_ok=True)
    for name, draw in PICTURES:
        canvas, with_alpha = draw()
        data = encode_png(canvas, with_alpha)
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print("%-28s %3d x %3d %s %6d bytes" % (name, canvas.w, canvas.h, "RGBA" if with_alpha else "RGB ", len(data)))


if __name__ == "__main__":
    main()
