#!/usr/bin/env python3
"""Draws the desktop icons into packaging/icons/ (Python 3 standard library only).

The artwork is the application icon of scripts/make-artwork.py (resources/ico_new.png),
drawn afresh at each standard size instead of scaled from the 250 x 250 picture; the
small sizes take its simpler variant, as the small in-window icon does. The output
depends on nothing but the two scripts: running it twice writes identical bytes.
Usage: packaging/make-icons.py [output folder]
"""

import importlib.util
import os
import sys

ICON_NAME = "com.quillonaudioware.VorlanRecorder"
SIZES = (256, 128, 64, 48, 32)
DETAILED_FROM = 64  # below this the waveform and the fourth meter would be a blur

HERE = os.path.dirname(os.path.abspath(__file__))


def load_artwork():
    path = os.path.join(HERE, "..", "scripts", "make-artwork.py")
    spec = importlib.util.spec_from_file_location("make_artwork", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def icon_png(art, size):
    canvas = art.Canvas(size, size)
    art.draw_app_icon(canvas, 0, 0, size, detailed=size >= DETAILED_FROM)
    return art.encode_png(canvas, True)


def icon_path(folder, size):
    """Where a size goes, as in the hicolor theme: <size>x<size>/apps/<name>.png."""
    return os.path.join(folder, "%dx%d" % (size, size), "apps", ICON_NAME + ".png")


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "icons")
    art = load_artwork()
    for size in SIZES:
        path = icon_path(out_dir, size)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = icon_png(art, size)
        with open(path, "wb") as f:
            f.write(data)
        print("%-60s %6d bytes" % (os.path.relpath(path, out_dir), len(data)))


if __name__ == "__main__":
    main()
