"""Turns the results of bench/run.sh into the Markdown table of BENCHMARKS.md.

    python3 table.py micro.json process.json
"""

import json
import sys

MIB = 1024 * 1024


def micro_table(path):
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


def memory_limit(channels, rate):
    return 5 * rate * 4 * channels + 64 * MIB


def lost(run):
    c = run.get("check", {})
    if not c.get("files"):
        return "no files"
    if c.get("clean"):
        return "0"
    return "%d, defects%s" % (c.get("frames_lost", 0), "; an empty file" if c.get("frames") == 0 else "")


def process_table(path):
    with open(path) as f:
        r = json.load(f)
    lines = []
    v, a = r.get("vorlan_32"), r.get("arecord_32")
    if v and a:
        idles = [v[k]["cpu_s"] / v[k]["wall_s"] for k in ("idle", "idle_after") if k in v]
        idle = sum(idles) / len(idles)
        rec = per_second(v)
        arec = per_second(a)
        net = rec - idle
        floor = []
        if "window_floor" in r:
            f = r["window_floor"]["idle"]
            floor = ["| idle of an empty JUCE window of the same size, same X server, %d s (the framework's "
                     "floor under target 3) | %.2f %% | |" % (f["wall_s"], 100 * f["cpu_s"] / f["wall_s"])]
        lines += ["| 32 channels, 48 kHz, 24 bit, %d s | Vorlan Recorder | arecord --separate-channels | ratio |"
                  % v["seconds"], "|---|---|---|---|",
                  "| CPU s per recorded s, while recording | %.4f | %.4f | %.2f |" % (rec, arec, rec / arec),
                  "| same, less the window's idle CPU (target 2: ratio <= 1.5) | %.4f | %.4f | %.2f |"
                  % (net, arec, net / arec),
                  "| peak memory (MiB) | %.1f | %.1f | %.2f |" % (v["peak_bytes"] / MIB, a["peak_bytes"] / MIB,
                                                                  v["peak_bytes"] / a["peak_bytes"]),
                  "| frames lost (checker) | %s | %s | |" % (lost(v), lost(a)),
                  "| machine load while recording (busy cores of %d) | %.2f | %.2f | |"
                  % (r["cores"], v["record"]["machine_load_cores"], a["record"]["machine_load_cores"]),
                  "",
                  "| figure | value | target |", "|---|---|---|",
                  "| idle: CPU share of one core, 32-channel card, meters running, %d s (target 3) | %.2f %% "
                  "(%s; Xvfb drawing it: %.2f %%; machine load %.2f cores) | <= 2 %% |"
                  % (v["idle"]["wall_s"], 100 * idle,
                     "before and after the recording: %s" % " and ".join("%.2f %%" % (100 * i) for i in idles)
                     if len(idles) > 1 else "before the recording",
                     100 * v["idle"]["xvfb_cpu_s"] / v["idle"]["wall_s"], v["idle"]["machine_load_cores"]),
                  *floor,
                  "| stop: Stop click to overlay hidden after %d s of 32 channels | %.2f s | |"
                  % (v["seconds"], v["stop_s"]),
                  "| Disk write error / other boxes while recording | %s | none |" % (", ".join(v["boxes"]) or "none")]

    scale = [(k, r[k]) for k in sorted(r) if k.startswith("scale_")]
    if scale:
        lines += ["", "| scale, 24 bit, no frame lost (target 4) | 48 kHz | 96 kHz |", "|---|---|---|"]
        for who, key in (("Vorlan Recorder", "app_run"), ("arecord --separate-channels", "arecord_run")):
            cells = []
            for rate in (48000, 96000):
                s = r.get("scale_%s_%d" % (key, rate))
                cells.append("-" if s is None else "%d channels" % s["channels"] if s["channels"]
                             else "none of %s" % [t["channels"] for t in s["tried"]])
            lines.append("| %s | %s | %s |" % (who, cells[0], cells[1]))

        lines += ["", "| run (target 5: memory) | CPU s per s | peak memory (MiB) | limit: 5 s per channel + 64 MiB "
                  "| frames lost | ok |", "|---|---|---|---|---|---|"]
        runs = [v, a] if v and a else []
        for _, s in scale:
            runs += s["tried"]
        for t in runs:
            lines.append("| %s, %d ch, %d Hz, %d s | %.4f | %.1f | %.1f | %s | %s |"
                         % (t["recorder"], t["channels"], t["rate"], t["seconds"], per_second(t),
                            t["peak_bytes"] / MIB, memory_limit(t["channels"], t["rate"]) / MIB, lost(t),
                            "yes" if t.get("ok") else "no"))
    lines += ["", "Load average at start / end: %s / %s" % (" ".join(r["loadavg_start"]), " ".join(r["loadavg_end"]))]
    return lines


def main():
    lines = micro_table(sys.argv[1]) + [""] + process_table(sys.argv[2])
    print("\n".join(lines))


if __name__ == "__main__":
    main()
