#!/usr/bin/env python3
"""Takes a PNG of the main window for the README, on a private X server with a throw-away HOME.

    scripts/screenshot.py [OUTPUT.png] [--binary PATH] [--asoundrc FILE]
                          [--click X,Y]... [--key NAME]... [--frame]

Actions (--click, --key) run in the order given, in the main window's client coordinates,
e.g. open the device list and pick an entry before the picture is taken.
"""

import argparse
import os
import shutil
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402


class _Action(argparse.Action):
    def __call__(self, parser, namespace, value, option_string=None):
        if self.dest == "click":
            try:
                value = tuple(int(v) for v in value.split(","))
                if len(value) != 2:
                    raise ValueError
            except ValueError:
                parser.error("--click takes X,Y")
        namespace.actions.append((self.dest, value))


def settle(window, path, timeout=3.0):
    """Waits until two pictures in a row are the same (or timeout: meters may keep moving)."""
    last, deadline = None, time.monotonic() + timeout
    while time.monotonic() < deadline:
        picture = window.screenshot(path).rgb
        if picture == last:
            return
        last = picture


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", default=os.path.join(ROOT, "docs", "screenshot.png"))
    parser.add_argument("--binary", default=os.environ.get("VR_BINARY")
                        or os.path.join(ROOT, "build", "VorlanRecorder"))
    parser.add_argument("--asoundrc", help="ALSA configuration to put in the HOME first")
    parser.add_argument("--click", action=_Action, metavar="X,Y", help="left click")
    parser.add_argument("--key", action=_Action, metavar="NAME", help="key, e.g. Return, Down")
    parser.add_argument("--frame", action="store_true", help="include the title bar and border")
    parser.set_defaults(actions=[])
    args = parser.parse_args()

    asoundrc = open(args.asoundrc).read() if args.asoundrc else None
    home = harness.Home(asoundrc)
    try:
        with harness.XServer() as x:
            app = harness.App(x, home, binary=args.binary).start()
            try:
                window = app.main_window((800, 550))
                scratch = home.file("scratch.png")
                settle(window, scratch)
                for kind, value in args.actions:
                    if kind == "click":
                        window.click(*value)
                    else:
                        window.key(value)
                    settle(window, scratch)
                os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
                shot = (window.frame() if args.frame else window).screenshot(scratch)
                shutil.copyfile(scratch, args.output)
                print("%s: %d x %d" % (args.output, shot.width, shot.height))
            finally:
                app.stop()
    finally:
        home.remove()


if __name__ == "__main__":
    main()
