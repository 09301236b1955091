#!/usr/bin/env python3
"""Takes a PNG of the main window for the README, on a private X server with a throw-away HOME.

    scripts/screenshot.py [OUTPUT.png] [--binary PATH] [--asoundrc FILE | --cards JSON]
                          [--pick-device N] [--click X,Y]... [--key NAME]... [--frame]

Actions (--pick-device, --click, --key) run in the order given, in the main window's client
coordinates, e.g. pick a device from the list and tick channels before the picture is taken.
--cards writes virtual capture cards (tests/vcard) into the HOME's ~/.asoundrc, e.g.
    --cards '[{"id": "vc12", "name": "Virtual 12", "channels": 12}]'
loading the plug-in from --plugin, $VR_VCARD_PLUGIN or the build folder.
"""

import argparse
import json
import os
import shutil
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402


class _Action(argparse.Action):
    def __call__(self, parser, namespace, value, option_string=None):
        if self.dest == "pick_device":
            try:
                value = int(value)
            except ValueError:
                parser.error("--pick-device takes an item number")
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
    parser.add_argument("--cards", help="virtual capture cards for the HOME's ALSA configuration (JSON)")
    parser.add_argument("--plugin", default=os.environ.get("VR_VCARD_PLUGIN") or os.path.join(
        ROOT, "build", "tests", "vcard", "libasound_module_pcm_vcard.so"), help="the vcard plug-in")
    parser.add_argument("--pick-device", action=_Action, metavar="N",
                        help="open the device list and pick item N (from 0)")
    parser.add_argument("--click", action=_Action, metavar="X,Y", help="left click")
    parser.add_argument("--key", action=_Action, metavar="NAME", help="key, e.g. Return, Down")
    parser.add_argument("--frame", action="store_true", help="include the title bar and border")
    parser.set_defaults(actions=[])
    args = parser.parse_args()

    asoundrc = open(args.asoundrc).read() if args.asoundrc else None
    if args.cards:
        if asoundrc is not None:
            parser.error("--asoundrc and --cards exclude each other")
        os.environ["VR_VCARD_PLUGIN"] = args.plugin
        cards = [harness.vcard_module().Card(**card) for card in json.loads(args.cards)]
        asoundrc = harness.vcard_asoundrc(cards)
    home = harness.Home(asoundrc)
    try:
        with harness.XServer() as x:
            app = harness.App(x, home, binary=args.binary).start()
            try:
                window = app.main_window((800, 550))
                scratch = home.file("scratch.png")
                settle(window, scratch)
                for kind, value in args.actions:
                    if kind == "pick_device":
                        harness.Recorder(app, window).pick_device(value)
                    elif kind == "click":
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
