"""Whole-process benchmarks: the recorder against arecord --separate-channels on the same
virtual card, in one run. Prints JSON; bench/run.sh turns it into the table.

  rounds   each of --rounds times, one after the other:
           floor    an empty JUCE window of the recorder's size (bench/window_floor.cpp) and,
                    at the same time, arecord capturing the 32-channel card into /dev/null
           idle     the recorder open on that card, every channel ticked, meters running, no
                    recording (before and after its take)
           record   32 channels, 48 kHz, 24 bit, window visible; CPU per recorded second, less
                    idle; then arecord --separate-channels doing the same
  stop     Stop click to overlay hidden after a take of 64 channels, and the time the
           recorder's disk calls took meanwhile (bench/io_clock.c preloaded)
  scale    down from 512 channels at 48 kHz and 256 at 96 kHz, 24 bit, to the first count
           recorded with no frame lost, the recorder and arecord alike, both held to the
           cores of --cores (the issue's 2-core machine)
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
SCALE_LADDERS = {48000: (512, 384, 256, 192, 128, 64, 32), 96000: (256, 192, 128, 64, 32)}
ARECORD_MAX = 256   # arecord refuses more channels than this ("value 512 for channels is invalid")
CARD_MAX = 1024   # channels of one virtual card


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
# The card


def card_text(channels, rate):
    """The asoundrc of a card "bench" listed as "Bench Card" with this many channels (one
    virtual card, up to CARD_MAX: no plug-in between it and its reader)."""
    if channels > CARD_MAX:
        raise ValueError("one virtual card has at most %d channels" % CARD_MAX)
    return harness.vcard_asoundrc([Card("bench", "Bench Card", channels=channels, rates=[rate])])


def check_take(paths):
    """vcard_check on a take, each file expected to carry its own channel's pattern (the
    checker takes file N as card channel N - 1, from 256 up the pattern of (N - 1) mod 256)."""
    checker = os.environ["VR_CHECKER"]
    done = subprocess.run([checker] + list(paths), stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    try:
        report = json.loads(done.stdout.decode("utf-8", "replace") or "{}")
    except ValueError:
        report = {}
    return verdict(harness.CheckResult(done.returncode, report, done.stderr.decode("utf-8", "replace").strip()))


def held_to(cores, pid):
    """Holds every thread of pid (and so each thread it starts later) to the listed cores."""
    if cores:
        subprocess.run(["taskset", "-a", "-p", "-c", cores, str(pid)], check=True, stdout=subprocess.DEVNULL)


def interval_union(spans, first, last):
    """Seconds within [first, last] that lie inside at least one (start, end) span."""
    total, reach = 0.0, first
    for start, end in sorted(spans):
        start, end = max(start, reach), min(end, last)
        if end > start:
            total += end - start
            reach = end
    return total


def disk_calls(log_path, first, last):
    """What the recorder's disk calls did within [first, last]: seconds during which at least
    one was under way (all calls, and the syncs alone), calls made, bytes written."""
    spans, syncs, written, calls = [], [], 0, 0
    if os.path.exists(log_path):
        with open(log_path) as f:
            for line in f:
                parts = line.split()
                if len(parts) != 4:
                    continue
                call, start, end, nbytes = parts[0], float(parts[1]), float(parts[2]), int(parts[3])
                if end < first or start > last:
                    continue
                spans.append((start, end))
                calls += 1
                written += nbytes
                if call in ("fsync", "fdatasync"):
                    syncs.append((start, end))
    return {"disk_s": interval_union(spans, first, last), "sync_s": interval_union(syncs, first, last),
            "calls": calls, "bytes_written": written}


def folder_bytes(folder):
    total = 0
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        try:
            total += os.path.getsize(os.path.join(folder, name))
        except OSError:
            pass
    return total


# ==============================================================================
# The two recorders


class Refused(Exception):
    """The recorder said it could not open the card."""


class Bench:
    def __init__(self, args):
        self.args = args
        self.x = XServer()
        self.x.start()

    def close(self):
        self.x.stop()

    # --- the recorder ------------------------------------------------------------

    def start_app(self, channels, rate, io_log=None):
        """The recorder on a card of this size, its take folder named in its settings; with
        io_log, its disk calls under that folder clocked into io_log."""
        home = Home(card_text(channels, rate))
        folder = home.file("rec")
        os.makedirs(folder)
        home.write_settings([("folderTB", folder), ("deviceAsioCombo", 1), ("SRcombo", rate),
                             ("bitsCombo", 24)])
        extra_env = {"LD_PRELOAD": self.args.io_clock, "VR_IO_CLOCK_PATH": folder,
                     "VR_IO_CLOCK_LOG": io_log} if io_log else None
        app = App(self.x, home, binary=self.args.binary, extra_env=extra_env).start()
        try:
            rec = Recorder(app, app.main_window(Recorder.SIZE, timeout=60))
            refusal = lambda: [t for t in (w.title() for w in app.other_windows()) if t == "Device not opened"]
            wait_until(lambda: refusal() or Recorder.tile(rec.grab(), 1) == "unticked", 120,
                       what="the card's strips or a refusal")
            if refusal():
                raise Refused("Device not opened")
            rec.sync(timeout=60)
        except BaseException:
            app.stop()
            home.remove()
            raise
        return home, folder, app, rec

    def app_run(self, channels, rate, seconds, idle_seconds=0.0, cores=None, clock_disk=False):
        """Starts the recorder on a card of this size and ticks every channel; idles for
        idle_seconds, then records for seconds, stops, and idles once more. Returns the figures."""
        io_log = None
        if clock_disk:
            io_log = os.path.join(self.args.work, "io-clock-%d.log" % os.getpid())
            if os.path.exists(io_log):
                os.remove(io_log)
        home, folder, app, rec = self.start_app(channels, rate, io_log)
        held_to(cores, app.pid)
        out = {"recorder": "vorlan", "channels": channels, "rate": rate, "seconds": seconds, "cores": cores}
        take = os.path.join(folder, "Track")
        try:
            rec.click_select_all()
            rec.wait_for(lambda im: Recorder.tile(im, 1) == "ticked", "every channel ticked")
            if idle_seconds:
                time.sleep(2.0)   # start-up work done, meters moving
                meter, xvfb = Meter(app.pid), Meter(self.x._xvfb.pid)
                self.sample_profile(app.pid, "idle", idle_seconds)
                out["idle"] = meter.read()
                out["idle"]["xvfb_cpu_s"] = xvfb.read()["cpu_s"]

            rec.click_record()
            rec.wait_until_recording(timeout=60)
            meter = Meter(app.pid)
            self.sample_profile(app.pid, "record_%d_%d" % (channels, rate), seconds)
            out["record"] = meter.read()
            boxes = [w.title() for w in app.other_windows()]

            clicked, at_click = [], []

            def stop():
                at_click.append(folder_bytes(take))
                clicked.append(time.monotonic())
                rec.click_stop()
            rec.watch_overlay(stop, timeout=300)
            gone = time.monotonic()
            out["stop_s"] = gone - clicked[0]
            out["peak_bytes"] = peak_memory_bytes(app.pid)
            if clock_disk:
                out["stop_disk"] = disk_calls(io_log, clicked[0], gone)
                out["stop_disk"]["bytes_after_click"] = folder_bytes(take) - at_click[0]
            boxes += [w.title() for w in app.other_windows()]
            out["boxes"] = sorted(set(boxes))
            if idle_seconds:
                # Idle once more after the take: one idle reading carries the machine's
                # noise straight into "recording less idle".
                out["idle_after"] = idle_reading(app.pid, idle_seconds)
        finally:
            app.stop()
            if io_log and os.path.exists(io_log):
                os.remove(io_log)

        paths = sorted(os.path.join(take, n) for n in os.listdir(take)) if os.path.isdir(take) else []
        out["check"] = check_take(paths) if paths else {"clean": False, "files": 0}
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

    # --- the floor ----------------------------------------------------------------

    def floor_run(self, channels, rate, seconds):
        """Idle CPU of an empty JUCE window of the recorder's size on the same X server and,
        over the same interval, of arecord capturing the same card into /dev/null: what a
        window and the card's delivery cost with nothing of the recorder's own."""
        home = Home(card_text(channels, rate))
        app = App(self.x, home, binary=self.args.floor_binary).start(expect_lock_free=False)
        capture = None
        try:
            app.wait_for_window("Window Floor", timeout=60).wait_for_size()
            capture = subprocess.Popen(["arecord", "-q", "-D", "bench", "-r", str(rate), "-c", str(channels),
                                        "-f", "S24_3LE", "-t", "raw", "/dev/null"],
                                       env=dict(os.environ, HOME=home.path), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(2.0)
            window, arecord = Meter(app.pid), Meter(capture.pid)
            time.sleep(seconds)
            out = {"window": window.read(), "arecord": arecord.read()}
            out["arecord_running"] = capture.poll() is None
        finally:
            if capture is not None:
                capture.terminate()
                capture.wait()
            app.stop()
            home.remove()
        out["device_window"] = self.device_floor_run(channels, rate, seconds)
        return out

    def device_floor_run(self, channels, rate, seconds):
        """The same empty window with the card opened through JUCE's own device layer (all
        inputs, the recorder's block size, nothing done in the callback): what JUCE's
        delivery costs beside arecord's, with nothing of the recorder's own."""
        home = Home(card_text(channels, rate))
        env = {"VR_FLOOR_DEVICE": "Bench Card", "VR_FLOOR_RATE": str(rate)}
        app = App(self.x, home, binary=self.args.floor_binary, extra_env=env).start(expect_lock_free=False)
        try:
            app.wait_for_window("Window Floor", timeout=60).wait_for_size()
            time.sleep(2.0)
            meter = Meter(app.pid)
            time.sleep(seconds)
            out = meter.read()
            out["device_open"] = "window floor: Bench Card open" in app.output()
            return out
        finally:
            app.stop()
            home.remove()

    # --- arecord --separate-channels --------------------------------------------

    def arecord_run(self, channels, rate, seconds, cores=None):
        home = Home(card_text(channels, rate))
        raw = home.file("take")
        cmd = (["taskset", "-c", cores] if cores else []) + [
            "arecord", "-q", "-D", "bench", "-r", str(rate), "-c", str(channels), "-f", "S24_3LE",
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
        out = {"recorder": "arecord", "channels": channels, "rate": rate, "seconds": seconds, "cores": cores,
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
        out["check"] = check_take(paths) if paths else {"clean": False, "files": 0}
        out["ok"] = out["exit"] == 0 and out["check"]["clean"] and out["check"]["files"] == channels \
            and "overrun" not in stderr
        home.remove()
        return out

    # --- scale ----------------------------------------------------------------------

    def scale(self, run, rate, seconds, cores):
        """Down the ladder from the target to the first channel count recorded whole."""
        tried = []
        for channels in SCALE_LADDERS[rate]:
            if run == self.arecord_run and channels > ARECORD_MAX:
                continue
            log("scale: %s %d ch at %d Hz for %d s, cores %s" % (run.__name__, channels, rate, seconds, cores or "all"))
            try:
                result = run(channels, rate, seconds, cores=cores)
            except Exception as e:   # one rung that fails to run says so and the ladder goes on
                result = {"recorder": "vorlan" if run == self.app_run else "arecord", "channels": channels,
                          "rate": rate, "seconds": seconds, "cores": cores, "ok": False,
                          "error": "%s: %s" % (type(e).__name__, e), "check": {}}
            log("  ok %s, lost %s, boxes %s, %s" % (result["ok"], result["check"].get("frames_lost"),
                                                  result.get("boxes", "-"),
                                                  result.get("error") or result["check"].get("checker")))
            tried.append(result)
            if result["ok"]:
                return channels, tried
        return 0, tried


STAGES = ("rounds", "stop", "scale")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--floor-binary", required=True, help="an empty JUCE window (vr_window_floor)")
    parser.add_argument("--io-clock", required=True, help="the disk call clock to preload (vr_io_clock.so)")
    parser.add_argument("--record-seconds", type=float, default=60)
    parser.add_argument("--idle-seconds", type=float, default=30)
    parser.add_argument("--rounds", type=int, default=3, help="floor, idle and recording rounds (median)")
    parser.add_argument("--stop-channels", type=int, default=64)
    parser.add_argument("--stop-seconds", type=float, default=60)
    parser.add_argument("--scale-seconds", type=float, default=60)
    parser.add_argument("--cores", default="0,1", help="cores the scale runs are held to ('' for all)")
    parser.add_argument("--stages", default=",".join(STAGES), help="which of %s to run" % ", ".join(STAGES))
    parser.add_argument("--work", default="/tmp", help="folder for the disk call log")
    parser.add_argument("--perf", metavar="DIR", help="also sample the recorder with perf into DIR")
    args = parser.parse_args()
    stages = [s for s in args.stages.split(",") if s]
    for s in stages:
        if s not in STAGES:
            parser.error("unknown stage %s" % s)

    results = {"loadavg_start": open("/proc/loadavg").read().split()[:3], "cores": os.cpu_count(),
               "scale_cores": args.cores, "started": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}
    bench = Bench(args)
    try:
        if "rounds" in stages:
            results["rounds"] = []
            for i in range(args.rounds):
                log("round %d of %d: floor, recorder idle and recording, arecord; 32 channels at 48 kHz"
                    % (i + 1, args.rounds))
                results["rounds"].append({
                    "floor": bench.floor_run(32, 48000, args.idle_seconds),
                    "vorlan": bench.app_run(32, 48000, args.record_seconds, args.idle_seconds),
                    "arecord": bench.arecord_run(32, 48000, args.record_seconds)})
        if "stop" in stages:
            log("stop after %d s of %d channels at 48 kHz" % (args.stop_seconds, args.stop_channels))
            results["stop"] = bench.app_run(args.stop_channels, 48000, args.stop_seconds, clock_disk=True)
        if "scale" in stages:
            for rate in (48000, 96000):
                for run in (bench.app_run, bench.arecord_run):
                    best, tried = bench.scale(run, rate, args.scale_seconds, args.cores)
                    results["scale_%s_%d" % (run.__name__, rate)] = {"channels": best, "tried": tried}
    finally:
        # What was measured is kept, whatever stopped the run.
        bench.close()
        results["loadavg_end"] = open("/proc/loadavg").read().split()[:3]
        json.dump(results, sys.stdout, indent=1)
        print()


if __name__ == "__main__":
    main()
