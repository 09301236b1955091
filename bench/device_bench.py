#!/usr/bin/env python3
"""How long a device change and a start take, through the real binary under Xvfb on the
virtual card (paced in real time, like hardware), and how long the window stops answering
meanwhile.

  pick-to-live    the click on a device in the list until its strips show moving meters
  launch-to-live  starting the binary, with a device in its settings, until the same
  stall           the longest stretch the message thread spent away from its event loop
                  during a pick (bench/stall_probe.c, preloaded): input waits that long
  driver          of each: the card's own part, from its record of calls (call_log): from
                  the stream's start to its first block, which no program can shorten

Needs VR_BINARY, VR_VCARD_PLUGIN, VR_STALL_PROBE (and the X tools of the e2e tests).
Prints a table beside the targets; --json writes the figures.
"""

import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import App, Home, Recorder, XServer, vcard_asoundrc, vcard_module, wait_until  # noqa: E402

Card = vcard_module().Card
TARGETS = {"pick_to_live_s": 0.5, "launch_to_live_s": 1.5, "stall_s": 0.1}
# Two cards told apart on the screen by their strip count; a sine near -7 dB lights the
# second segment of a meter only while audio flows.
SMALL, LARGE = 0, 1
CARD_CHANNELS = {SMALL: 2, LARGE: 12}


def cards(folder):
    return [Card("bench_small", "Bench Two", channels=2, signal="sine", levels=[0.45],
                 call_log=os.path.join(folder, "calls.log")),
            Card("bench_large", "Bench Twelve", channels=12, signal="sine", levels=[0.45],
                 call_log=os.path.join(folder, "calls.log"))]


def live(window, index):
    """The card at `index` shows its strips, its last meter lit, and nothing after them."""
    channels = CARD_CHANNELS[index]
    pixel = lambda x, y: window.grab(x, y, 1, 1, park_pointer=False).hex(0, 0)
    mx = Recorder.CHANNEL_VIEWPORT[0] + Recorder.STRIP_WIDTH * (channels - 1) + 20
    my = Recorder.CHANNEL_VIEWPORT[1] + 45 + 130 - 5 * 2 + 2
    if pixel(mx, my) != Recorder.METER_GREEN:
        return False
    return pixel(*Recorder.tile_point(channels + 1)) == Recorder.CHANNEL_FILL


def read_calls(path, pcm):
    """(ns, event) of the card `pcm` from the call log."""
    out = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                parts = line.rstrip("\n").split(" ", 2)
                if len(parts) == 3 and parts[1] == pcm:
                    out.append((int(parts[0]), parts[2]))
    return out


def driver_share(calls, t0, t1):
    """Start to first block of the last start in [t0, t1], in seconds (None if none)."""
    start = None
    share = None
    for ns, event in calls:
        if not t0 <= ns <= t1:
            continue
        if event == "start":
            start = ns
        elif event == "first period" and start is not None:
            share = (ns - start) / 1e9
    return share


def longest_stall(path, t0, t1):
    longest = 0
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                a, b = map(int, line.split())
                if b >= t0 and a <= t1:
                    longest = max(longest, min(b, t1) - max(a, t0))
    return longest / 1e9


def start_app(x, folder, settings=None):
    home = Home(vcard_asoundrc(cards(folder)))
    if settings:
        home.write_settings(settings)
    env = {"LD_PRELOAD": os.environ["VR_STALL_PROBE"], "VR_STALL_LOG": os.path.join(folder, "stalls.log")}
    app = App(x, home, extra_env=env)
    return home, app


def bench_picks(x, folder, repetitions):
    home, app = start_app(x, folder)
    picks = []
    try:
        app.start()
        window = app.main_window(Recorder.SIZE, timeout=30)
        rec = Recorder(app, window)
        rec.sync(timeout=30)
        clicks = []
        original_click = window.click

        def stamped_click(*args, **kwargs):
            clicks.append(time.monotonic_ns())
            return original_click(*args, **kwargs)
        window.click = stamped_click

        for i in range(repetitions):
            index = LARGE if i % 2 == 0 else SMALL
            app.choose_from_combo(window, Recorder.DEVICE_COMBO, index)
            t0 = clicks[-1]  # the click on the item
            wait_until(lambda: live(window, index), 30, what="live meters of card %d" % index,
                       interval=0.005)
            t1 = time.monotonic_ns()
            pcm = cards(folder)[index].id
            picks.append({"pick_to_live_s": (t1 - t0) / 1e9,
                          "driver_s": driver_share(read_calls(os.path.join(folder, "calls.log"), pcm), t0, t1),
                          "stall_s": longest_stall(os.path.join(folder, "stalls.log"), t0, t1)})
            rec.sync(timeout=30)
    finally:
        app.stop()
        home.remove()
    return picks


def bench_launches(x, folder, repetitions):
    launches = []
    for _ in range(repetitions):
        for name in ("calls.log", "stalls.log"):
            if os.path.exists(os.path.join(folder, name)):
                os.remove(os.path.join(folder, name))
        # The device list holds the cards in their order: item ID 2 is the twelve-channel one.
        home, app = start_app(x, folder, settings=[("deviceAsioCombo", "2"), ("SRcombo", "48000")])
        try:
            t0 = time.monotonic_ns()
            app.start()
            window = app.main_window(Recorder.SIZE, timeout=30)
            wait_until(lambda: live(window, LARGE), 30, what="live meters after the start", interval=0.005)
            t1 = time.monotonic_ns()
            launches.append({"launch_to_live_s": (t1 - t0) / 1e9,
                             "driver_s": driver_share(read_calls(os.path.join(folder, "calls.log"),
                                                                 "bench_large"), t0, t1),
                             "stall_s": longest_stall(os.path.join(folder, "stalls.log"), t0, t1)})
        finally:
            app.stop()
            home.remove()
    return launches


def summary(rows, key):
    values = [r[key] for r in rows if r.get(key) is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "max": max(values), "n": len(values)}


def table(result):
    lines = ["| measure | median | max | target | runs |", "|---|---|---|---|---|"]
    for label, rows, key, target in (
            ("pick to live meters", result["picks"], "pick_to_live_s", TARGETS["pick_to_live_s"]),
            ("  of it the card's first block", result["picks"], "driver_s", None),
            ("longest stall of the window during a pick", result["picks"], "stall_s", TARGETS["stall_s"]),
            ("launch to live meters", result["launches"], "launch_to_live_s", TARGETS["launch_to_live_s"]),
            ("  of it the card's first block", result["launches"], "driver_s", None)):
        s = summary(rows, key)
        if s is None:
            lines.append("| %s | - | - | %s | 0 |" % (label, "-" if target is None else "%.3f s" % target))
            continue
        verdict = "" if target is None else (" (met)" if s["max"] <= target else " (MISSED)")
        lines.append("| %s | %.3f s | %.3f s | %s%s | %d |" % (
            label, s["median"], s["max"], "-" if target is None else "%.3f s" % target, verdict, s["n"]))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--picks", type=int, default=10)
    parser.add_argument("--launches", type=int, default=5)
    parser.add_argument("--json")
    args = parser.parse_args()
    for variable in ("VR_BINARY", "VR_VCARD_PLUGIN", "VR_STALL_PROBE"):
        if not os.environ.get(variable):
            sys.exit("device_bench.py: %s is not set" % variable)
        os.environ[variable] = os.path.abspath(os.environ[variable])  # the app runs in its HOME

    import tempfile
    folder = tempfile.mkdtemp(prefix="vr-device-bench-")
    with XServer() as x:
        result = {"picks": bench_picks(x, folder, args.picks),
                  "launches": bench_launches(x, folder, args.launches)}
    result["summary"] = {key: summary(result[group], key) for group, key in (
        ("picks", "pick_to_live_s"), ("picks", "stall_s"), ("launches", "launch_to_live_s"))}
    result["targets"] = TARGETS
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=2)
    print(table(result))


if __name__ == "__main__":
    main()
