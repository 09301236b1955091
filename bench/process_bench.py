"""Whole-process benchmarks: the recorder against arecord --separate-channels on the same
virtual card, in one run. Prints JSON; bench/run.sh turns it into the table.

  idle     the window with a 32-channel card, meters running, no recording (before and
           after the recording); beside it an empty JUCE window of the same size (the floor)
  record   32 channels, 48 kHz, 24 bit, window visible; CPU per recorded second less idle
  stop     Stop click to overlay hidden after that recording
  scale    the largest channel count at 48 and 96 kHz, 24 bit, with no frame lost
  memory   peak resident memory (VmHWM / ru_maxrss) of every run

Run inside bench/run.sh, which gives it a private /var/tmp (the single-instance lock).
CPU is user + system time from the kernel's accounting (/proc/PID/stat, wait4).
Standard library only, plus the end-to-end harness for Xvfb, the window and the card.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
from harness import App, Home, Recorder, XServer, check_recording, wait_until  # noqa: E402

Card = harness.vcard_module().Card
TICK = os.sysconf("SC_CLK_TCK")
SCALE_LADDER = (256, 192, 128, 96, 64, 32, 16)   # the card takes at most 256 channels


def log(*args):
    print(*args, file=sys.stderr, flush=True)


# ==============================================================================
# What the kernel says


def cpu_seconds(pid):
    """User + system time of the whole process so far (all its threads, live or ended)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def thread_figures(pid):
    """{"name tid": [user + system seconds, context switches]} so far of each live thread.
    A switch is a wake-up or a preemption: what a thread costs beyond its work."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                head, tail = f.read().rsplit(")", 1)
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                switches = sum(int(line.split()[1]) for line in f if "ctxt_switches:" in line)
        except OSError:
            continue   # ended meanwhile
        name, fields = head.split("(", 1)[1], tail.split()
        out["%s %s" % (name, tid)] = [(int(fields[11]) + int(fields[12])) / TICK, switches]
    return out


def peak_memory_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def machine_busy():
    """(busy, total) jiffies of all cores: what everyone on the machine used."""
    with open("/proc/stat") as f:
        values = [int(v) for v in f.readline().split()[1:]]
    idle = values[3] + values[4]
    return sum(values) - idle, sum(values)


class Meter:
    """CPU of one process, and of the whole machine, over an interval."""

    def __init__(self, pid):
        self.pid = pid
        self.cpu, self.wall, self.machine = cpu_seconds(pid), time.monotonic(), machine_busy()
        self.threads = thread_figures(pid)

    def read(self):
        busy, total = machine_busy()
        wall = time.monotonic() - self.wall
        threads = {}
        for name, (cpu, switches) in thread_figures(self.pid).items():
            cpu_before, switches_before = self.threads.get(name, (0.0, 0))
            if cpu > cpu_before or switches > switches_before:
                threads[name] = {"cpu_s": round(cpu - cpu_before, 3), "switches": switches - switches_before}
        return {"cpu_s": cpu_seconds(self.pid) - self.cpu, "wall_s": wall,
                "machine_load_cores": os.cpu_count() * (busy - self.machine[0]) / max(1, total - self.machine[1]),
                "threads": threads}


def idle_reading(pid, seconds):
    """The process's figures over seconds of doing nothing, once 2 s have let the work of
    what came before (a start, a stop) end."""
    time.sleep(2.0)
    meter = Meter(pid)
    time.sleep(seconds)
    return meter.read()


# ==============================================================================
# Checking what was recorded


def verdict(result):
    """Frames lost: the most any one track misses (breaks and gaps as the checker decodes them)."""
    lost, breaks = 0, 0
    for f in result.files:
        for t in f.get("tracks", []):
            lost = max(lost, sum(last - first + 1 for first, last in t.get("missing", [])))
            breaks += t.get("breaks_total", 0)
    files = result.files
    return {"clean": result.status == 0, "frames_lost": lost, "breaks": breaks,
            "frames": min((f.get("frames", 0) for f in files), default=0), "files": len(files),
            "checker": result.verdict}


def pcm_header(rate, bits, data_bytes):
    block = bits // 8
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * block, block, bits)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + data_bytes) + b"WAVE"
            + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", data_bytes))


# ==============================================================================
# The two recorders


class Bench:
    def __init__(self, args):
        self.args = args
        self.x = XServer()
        self.x.start()

    def close(self):
        self.x.stop()

    def card(self, channels, rate):
        return Card("bench", "Bench Card", channels=channels, rates=[rate])

    # --- the recorder ------------------------------------------------------------

    def start_app(self, channels, rate):
        home = Home(harness.vcard_asoundrc([self.card(channels, rate)]))
        folder = home.file("rec")
        os.makedirs(folder)
        home.write_settings([("folderTB", folder), ("deviceAsioCombo", 1), ("SRcombo", rate),
                             ("bitsCombo", 24)])
        app = App(self.x, home, binary=self.args.binary).start()
        rec = Recorder(app, app.main_window(Recorder.SIZE, timeout=60))
        rec.sync(timeout=60)
        wait_until(lambda: Recorder.tile(rec.grab(), 1) == "unticked", 30, what="the card's strips")
        return home, folder, app, rec

    def app_run(self, channels, rate, seconds, idle_seconds=0.0):
        """Starts the recorder on a card of this size; idle for idle_seconds, then records
        every channel for seconds and stops. Returns the figures."""
        home, folder, app, rec = self.start_app(channels, rate)
        out = {"recorder": "vorlan", "channels": channels, "rate": rate, "seconds": seconds}
        try:
            time.sleep(2.0)   # start-up work done, meters moving
            if idle_seconds:
                meter, xvfb = Meter(app.pid), Meter(self.x._xvfb.pid)
                self.sample_profile(app.pid, "idle", idle_seconds)
                out["idle"] = meter.read()
                out["idle"]["xvfb_cpu_s"] = xvfb.read()["cpu_s"]

            rec.click_select_all()
            rec.wait_for(lambda im: Recorder.tile(im, 1) == "ticked", "every channel ticked")
            rec.click_record()
            rec.wait_until_recording(timeout=60)
            meter = Meter(app.pid)
            self.sample_profile(app.pid, "record_%d_%d" % (channels, rate), seconds)
            out["record"] = meter.read()
            boxes = [w.title() for w in app.other_windows()]

            clicked = []
            rec.watch_overlay(lambda: (clicked.append(time.monotonic()), rec.click_stop()), timeout=120)
            out["stop_s"] = time.monotonic() - clicked[0]
            out["peak_bytes"] = peak_memory_bytes(app.pid)
            boxes += [w.title() for w in app.other_windows()]
            out["boxes"] = sorted(set(boxes))
            if idle_seconds:
                # Idle once more after the take: one idle reading carries the machine's
                # noise straight into "recording less idle".
                out["idle_after"] = idle_reading(app.pid, idle_seconds)
        finally:
            app.stop()

        take = os.path.join(folder, "Track")
        paths = sorted(os.path.join(take, n) for n in os.listdir(take)) if os.path.isdir(take) else []
        out["check"] = verdict(check_recording(paths)) if paths else {"clean": False, "files": 0}
        out["ok"] = (out["check"]["clean"] and out["check"]["files"] == channels
                     and "Disk write error" not in out["boxes"])
        home.remove()
        return out

    def sample_profile(self, pid, name, seconds):
        """Sleeps for seconds; with --perf, perf samples the process meanwhile (call graphs)."""
        if not self.args.perf:
            time.sleep(seconds)
            return
        os.makedirs(self.args.perf, exist_ok=True)
        subprocess.run(["perf", "record", "-q", "-F", "499", "-g", "-p", str(pid), "-o",
                        os.path.join(self.args.perf, name + ".data"), "--", "sleep", str(seconds)],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # --- the framework's floor ----------------------------------------------------

    def floor_run(self, seconds):
        """Idle CPU of an empty JUCE window of the recorder's size on the same X server."""
        home = Home()
        app = App(self.x, home, binary=self.args.floor_binary).start(expect_lock_free=False)
        try:
            app.wait_for_window("Window Floor", timeout=60).wait_for_size()
            return {"idle": idle_reading(app.pid, seconds)}
        finally:
            app.stop()
            home.remove()

    # --- arecord --separate-channels --------------------------------------------

    def arecord_run(self, channels, rate, seconds):
        home = Home(harness.vcard_asoundrc([self.card(channels, rate)]))
        raw = home.file("take")
        cmd = ["arecord", "-q", "-D", "bench", "-r", str(rate), "-c", str(channels), "-f", "S24_3LE",
               "-d", str(int(seconds)), "-I", "-t", "raw", raw]
        env = dict(os.environ, HOME=home.path)
        started = time.monotonic()
        machine = machine_busy()
        proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - started
        busy, total = machine_busy()
        stderr = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
        out = {"recorder": "arecord", "channels": channels, "rate": rate, "seconds": seconds,
               "record": {"cpu_s": usage.ru_utime + usage.ru_stime, "wall_s": wall,
                          "machine_load_cores": os.cpu_count() * (busy - machine[0]) / max(1, total - machine[1])},
               "peak_bytes": usage.ru_maxrss * 1024, "exit": os.waitstatus_to_exitcode(status),
               "stderr": stderr.strip()[-300:]}

        # One headerless file per channel (take.0, take.1, ...): give each a WAV header.
        paths = []
        for ch in range(channels):
            part = "%s.%d" % (raw, ch)
            if not os.path.exists(part):
                break
            path = home.file("take-Track%03d.wav" % (ch + 1))   # the name tells the channel
            with open(path, "wb") as dst, open(part, "rb") as src:
                dst.write(pcm_header(rate, 24, os.path.getsize(part)))
                shutil.copyfileobj(src, dst, 1 << 20)
            os.remove(part)
            paths.append(path)
        out["check"] = verdict(check_recording(paths)) if paths else {"clean": False, "files": 0}
        out["ok"] = out["exit"] == 0 and out["check"]["clean"] and out["check"]["files"] == channels \
            and "overrun" not in stderr
        home.remove()
        return out

    # --- scale ----------------------------------------------------------------------

    def scale(self, run, rate, seconds):
        """Down the ladder from the card's limit to the first channel count recorded whole."""
        tried = []
        for channels in SCALE_LADDER:
            log("scale: %s %d ch at %d Hz for %d s" % (run.__name__, channels, rate, seconds))
            result = run(channels, rate, seconds)
            log("  ok %s, lost %s, boxes %s, %s" % (result["ok"], result["check"].get("frames_lost"),
                                                  result.get("boxes", "-"), result["check"].get("checker")))
            tried.append(result)
            if result["ok"]:
                return channels, tried
        return 0, tried


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--record-seconds", type=float, default=60)
    parser.add_argument("--idle-seconds", type=float, default=30)
    parser.add_argument("--scale-seconds", type=float, default=60)
    parser.add_argument("--skip-scale", action="store_true")
    parser.add_argument("--perf", metavar="DIR", help="also sample the recorder with perf into DIR")
    parser.add_argument("--floor-binary", help="an empty JUCE window (vr_window_floor): its idle CPU too")
    args = parser.parse_args()

    results = {"loadavg_start": open("/proc/loadavg").read().split()[:3], "cores": os.cpu_count()}
    bench = Bench(args)
    try:
        log("idle and recording: 32 channels at 48 kHz")
        results["vorlan_32"] = bench.app_run(32, 48000, args.record_seconds, args.idle_seconds)
        if args.floor_binary:
            log("idle of an empty JUCE window")
            results["window_floor"] = bench.floor_run(args.idle_seconds)
        log("arecord: 32 channels at 48 kHz")
        results["arecord_32"] = bench.arecord_run(32, 48000, args.record_seconds)
        if not args.skip_scale:
            for rate in (48000, 96000):
                for run in (bench.app_run, bench.arecord_run):
                    best, tried = bench.scale(run, rate, args.scale_seconds)
                    results["scale_%s_%d" % (run.__name__, rate)] = {"channels": best, "tried": tried}
    finally:
        bench.close()
    results["loadavg_end"] = open("/proc/loadavg").read().split()[:3]
    json.dump(results, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
