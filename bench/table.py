"""Turns the results of bench/run.sh into the Markdown table of BENCHMARKS.md.

    python3 table.py micro.json process.json
"""

import json
import sys

MIB = 1024 * 1024


CALLBACK_TARGET = 2.0   # the recording callback against the copy baseline, 32 and 128 channels


def micro_table(path, targets):
    with open(path) as f:
        data = json.load(f)
    times = {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        name, channels, frames = b["run_name"].split("/") if "run_name" in b else b["name"].split("/")
        key = (int(channels.split(":")[1]), int(frames.split(":")[1]))
        times.setdefault(key, {})[name] = b["cpu_time"]   # ns: the benchmark's time_unit default

    lines = ["| channels x frames | device refill (ns) | copy baseline (ns) | callback, not recording (ns) "
             "| callback, recording (ns) | recording / baseline | not recording / baseline |",
             "|---|---|---|---|---|---|---|"]
    for (channels, frames), t in sorted(times.items()):
        refill = t.get("RefillOnly", 0.0)
        net = {k: t[k] - refill for k in ("CopyToQueues", "Callback_NotRecording", "Callback_Recording") if k in t}
        base = net.get("CopyToQueues", 0.0)
        ratio = lambda k: "%.2f" % (net[k] / base) if base > 0 and k in net else "-"
        if channels in (32, 128) and base > 0 and "Callback_Recording" in net:
            value = net["Callback_Recording"] / base
            targets.append(("callback recording / copy baseline, %d ch x %d frames" % (channels, frames),
                            "%.2f" % value, "<= %.2f" % CALLBACK_TARGET, value <= CALLBACK_TARGET))
        lines.append("| %d x %d | %.0f | %.0f | %.0f | %.0f | %s | %s |"
                     % (channels, frames, refill, base, net.get("Callback_NotRecording", 0),
                        net.get("Callback_Recording", 0), ratio("Callback_Recording"),
                        ratio("Callback_NotRecording")))
    lines.append("")
    lines.append("Times per block, CPU time of the calling thread, the device refill (copying the "
                 "block's input into the buffer, which the device layer does) taken out of the other three.")
    return lines


def per_second(run):
    r = run["record"]
    return r["cpu_s"] / r["wall_s"]


def share(reading):
    """CPU share of one core over a reading."""
    return reading["cpu_s"] / reading["wall_s"]


def memory_limit(channels, rate):
    return 5 * rate * 4 * channels + 64 * MIB


def median(values):
    values = sorted(values)
    n = len(values)
    return float("nan") if n == 0 else values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def verdict(ok):
    return "pass" if ok else "FAIL"


def lost(run):
    c = run.get("check", {})
    if run.get("error"):
        return run["error"].split(": ", 1)[-1]
    if not c.get("files"):
        return "no files"
    if c.get("clean"):
        return "0"
    return "%d, defects%s" % (c.get("frames_lost", 0), "; an empty file" if c.get("frames") == 0 else "")


def ladders(r):
    """The scale ladders' results, by key: scale_app_run_48000 and the like."""
    return [(k, r[k]) for k in sorted(r) if k.startswith("scale_") and isinstance(r[k], dict)]


def round_figures(rnd):
    """One round's figures: floor, recorder idle, idle above the floor, recording cost."""
    f, v, a = rnd["floor"], rnd["vorlan"], rnd["arecord"]
    idles = [share(v[k]) for k in ("idle", "idle_after") if k in v]
    idle = sum(idles) / len(idles)
    floor = share(f["window"]) + share(f["arecord"])
    net = per_second(v) - idle
    device = f.get("device_window")
    return {"window": share(f["window"]), "capture": share(f["arecord"]), "floor": floor, "idles": idles,
            "device": share(device) if device and device.get("device_open") else None,
            "idle": idle, "above": idle - floor, "rec": per_second(v), "net": net, "arecord": per_second(a),
            "ratio": net / per_second(a), "v": v, "a": a}


def rounds_table(r, targets):
    rounds = [round_figures(x) for x in r["rounds"]]
    lines = ["| round (32 ch, 48 kHz, 24 bit) | empty window | arecord into /dev/null | floor | empty window with "
             "the card open through JUCE | recorder idle "
             "(before / after its take) | idle above floor | recording, CPU s per s | less idle | arecord "
             "recording | ratio | frames lost (recorder / arecord) | machine load (cores busy of %d) |" % r["cores"],
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for i, x in enumerate(rounds):
        device = "%.2f %%" % (100 * x["device"]) if x["device"] is not None else "not open"
        lines.append("| %d | %.2f %% | %.2f %% | %.2f %% | %s | %.2f %% (%s) | %+.2f %% | %.4f | %.4f | %.4f | %.2f | %s / %s "
                     "| %.1f |" % (i + 1, 100 * x["window"], 100 * x["capture"], 100 * x["floor"], device, 100 * x["idle"],
                                   " / ".join("%.2f %%" % (100 * i) for i in x["idles"]), 100 * x["above"],
                                   x["rec"], x["net"], x["arecord"], x["ratio"], lost(x["v"]), lost(x["a"]),
                                   x["v"]["record"]["machine_load_cores"]))
    above = median([x["above"] for x in rounds])
    ratio = median([x["ratio"] for x in rounds])
    lines += ["", "Idle and recording: %d rounds of %d s idle and %d s recording; the median is the figure."
              % (len(rounds), r["rounds"][0]["vorlan"]["idle"]["wall_s"], r["rounds"][0]["vorlan"]["seconds"])]
    devices = [x["device"] for x in rounds if x["device"] is not None]
    if devices:
        lines += ["The empty window with the card open through JUCE's device layer (every input, the recorder's "
                  "block size, nothing in the callback), median: %.2f %%, against the floor's %.2f %%: what JUCE's "
                  "delivery of the card costs beside arecord's; the rest of the recorder's idle is its own."
                  % (100 * median(devices), 100 * median([x["floor"] for x in rounds]))]
    targets.append(("idle above the floor (window + arecord capturing), median of %d" % len(rounds),
                    "%+.2f %% of a core (floor %.2f %%, idle %.2f %%)"
                    % (100 * above, 100 * median([x["floor"] for x in rounds]),
                       100 * median([x["idle"] for x in rounds])), "<= +0.50 %", above <= 0.005))
    targets.append(("recording less idle / arecord, 32 ch 48 kHz 24 bit, median of %d" % len(rounds),
                    "%.2f (rounds: %s)" % (ratio, ", ".join("%.2f" % x["ratio"] for x in rounds)), "<= 1.00",
                    ratio <= 1.0))
    boxes = sorted({b for x in rounds for b in x["v"].get("boxes", [])})
    targets.append(("boxes while recording", ", ".join(boxes) or "none", "none", not boxes))
    clean = all(x["v"].get("ok") and x["a"].get("ok") for x in rounds)
    targets.append(("frames lost in the rounds' takes, both recorders", "none" if clean else "some (see rounds)",
                    "none", clean))
    return lines


def stop_figures(r, targets):
    s = r["stop"]
    d = s.get("stop_disk", {})
    disk = d.get("disk_s", float("nan"))
    own = s["stop_s"] - disk
    targets.append(("stop: Stop click to overlay gone after %d s of %d ch 48 kHz 24 bit" % (s["seconds"], s["channels"]),
                    "%.2f s: the disk's calls %.2f s (syncs %.2f s; %.1f MiB queued at the click written after it, "
                    "%d calls), the rest %.2f s" % (s["stop_s"], disk, d.get("sync_s", float("nan")),
                                                    d.get("bytes_after_click", 0) / MIB, d.get("calls", 0), own),
                    "<= 0.50 s + the disk's", own <= 0.5))
    targets.append(("stop take whole", "%s frames lost, %d files" % (lost(s), s["check"].get("files", 0)), "0 lost",
                    bool(s.get("ok"))))
    return []


def scale_table(r, targets):
    if not ladders(r):
        return []
    cores = r.get("scale_cores") or "all"
    lines = ["", "| scale, 24 bit, no frame lost, held to cores %s | 48 kHz | 96 kHz |" % cores, "|---|---|---|"]
    wanted = {48000: 512, 96000: 256}
    best = {}
    for who, key in (("Vorlan Recorder", "app_run"), ("arecord --separate-channels", "arecord_run")):
        cells = []
        for rate in (48000, 96000):
            s = r.get("scale_%s_%d" % (key, rate))
            if s is not None:
                best[(key, rate)] = s["channels"]
            cells.append("-" if s is None else "%d channels" % s["channels"] if s["channels"]
                         else "none of %s" % [t["channels"] for t in s["tried"]])
        lines.append("| %s | %s | %s |" % (who, cells[0], cells[1]))
    for rate, want in wanted.items():
        if ("app_run", rate) in best:
            targets.append(("scale at %d kHz, no frame lost (cores %s; arecord: %s)"
                            % (rate // 1000, cores, best.get(("arecord_run", rate), "-")),
                            "%d channels" % best[("app_run", rate)], ">= %d" % want, best[("app_run", rate)] >= want))
    return lines


def memory_table(r, targets):
    runs = []
    for x in r.get("rounds", []):
        runs += [x["vorlan"], x["arecord"]]
    if "stop" in r:
        runs.append(r["stop"])
    for _, ladder in ladders(r):
        runs += ladder["tried"]
    if not runs:
        return []
    lines = ["", "| run (memory) | CPU s per s | peak memory (MiB) | limit: 5 s per channel + 64 MiB "
             "| frames lost | ok |", "|---|---|---|---|---|---|"]
    within = True
    for t in runs:
        if "record" not in t:
            lines.append("| %s, %d ch, %d Hz | - | - | - | %s | no |" % (t["recorder"], t["channels"], t["rate"], lost(t)))
            continue
        limit = memory_limit(t["channels"], t["rate"])
        if t["recorder"] == "vorlan":
            within = within and t["peak_bytes"] <= limit
        lines.append("| %s, %d ch, %d Hz, %d s%s | %.4f | %.1f | %.1f | %s | %s |"
                     % (t["recorder"], t["channels"], t["rate"], t["seconds"],
                        ", cores %s" % t["cores"] if t.get("cores") else "", per_second(t),
                        t["peak_bytes"] / MIB, limit / MIB, lost(t), "yes" if t.get("ok") else "no"))
    targets.append(("recorder's peak memory in every run", "within" if within else "above (see memory table)",
                    "<= 5 s per channel + 64 MiB", within))
    return lines


def process_table(path, targets):
    with open(path) as f:
        r = json.load(f)
    lines = []
    if "rounds" in r:
        lines += rounds_table(r, targets)
    if "stop" in r:
        lines += stop_figures(r, targets)
    lines += scale_table(r, targets)
    lines += memory_table(r, targets)
    head = ["Started %s; %d cores, load average at start %s, at end %s."
            % (r.get("started", "?"), r["cores"], " ".join(r["loadavg_start"]), " ".join(r["loadavg_end"])), "",
            "| figure | measured | target | |", "|---|---|---|---|"]
    head += ["| %s | %s | %s | %s |" % (name, value, target, verdict(ok)) for name, value, target, ok in targets]
    return head + [""] + lines


def main():
    micro_targets = []
    try:
        micro = [""] + micro_table(sys.argv[1], micro_targets)
    except (OSError, ValueError):
        micro = ["", "(no micro benchmark results)"]
    # The callback's rows go last in the figures table, after the whole-process ones.
    targets = []
    lines = process_table(sys.argv[2], targets)
    figures_end = lines.index("", lines.index("|---|---|---|---|"))
    lines[figures_end:figures_end] = ["| %s | %s | %s | %s |" % (name, value, target, verdict(ok))
                                      for name, value, target, ok in micro_targets]
    print("\n".join(lines + micro))


if __name__ == "__main__":
    main()
