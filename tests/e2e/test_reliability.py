"""Nothing lost when the machine, the disk or the device fails: a killed process leaves valid
files up to shortly before the kill; a lost input device stops the recording with one box
and keeps what came before; a stalled process is reported as a dropout after Stop; a fully
loaded machine loses no frame; a finished take is flushed to the disk."""

import glob
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import time
import unittest

from harness import (E2ETestCase, Recorder, check_recording, make_temp_folder, remove_temp_folder,
                     vcard_module, wait_until, wait_until_stable)

Card = vcard_module().Card

RATE = 48000
FAIL_AFTER_MS = 8000           # after the card starts: time for the app to start and Record
FAILING = Card("vr_failing", "Vorlan Failing", channels=4, fail_after_ms=FAIL_AFTER_MS)
CARDS = [Card("vr_twelve", "Vorlan Twelve", channels=12),
         Card("vr_wide", "Vorlan Thirty-Two", channels=32),
         FAILING]
TWELVE_ID, WIDE_ID, FAILING_ID = 1, 2, 3  # places in the device list, as the settings file stores them

BLOCK_FRAMES = 2048            # the block the recorder asks for at 48 kHz: about 40 ms
RING_FRAMES = 4 * BLOCK_FRAMES  # the ring buffer JUCE asks the driver for
STALL_SECONDS = 0.1            # the longest freeze of a CPU-capped virtual machine seen here
AUDIO_THREAD = "Audio capture"


def hold(app, seconds):
    """Stops the whole process for seconds, as a frozen machine would; returns how long."""
    stopped = time.monotonic()
    app.send_signal(signal.SIGSTOP)
    try:
        time.sleep(seconds)
    finally:
        app.send_signal(signal.SIGCONT)
    return time.monotonic() - stopped


def report_figure(name, value):
    print("  %s: %s" % (name, value), flush=True)


class Reliability(E2ETestCase):

    def start_on(self, device_id, bits=24, cards=CARDS, home=None, extra_env=None):
        home = home or self.new_home()
        folder = home.file("rec")
        os.makedirs(folder)
        rec = self.start_recorder(cards, [("folderTB", folder), ("deviceAsioCombo", device_id),
                                          ("SRcombo", RATE), ("bitsCombo", bits)], home=home,
                                  extra_env=extra_env)
        self.assertGreater(Recorder.strip_count(rec.grab()), 0, "no device restored from the settings")
        return rec, os.path.join(folder, "Track")

    def select_all(self, rec):
        rec.click_select_all()
        rec.wait_for(lambda im: Recorder.button_enabled(im, Recorder.RECORD_BUTTON),
                     "Record to be enabled")

    @staticmethod
    def take_paths(take):
        return [os.path.join(take, n) for n in sorted(os.listdir(take))]

    def assert_no_box_for(self, app, seconds, what):
        boxes = wait_until_stable(lambda: [w.title() for w in app.other_windows()], settle=seconds,
                                  what="message boxes")
        self.assertEqual(boxes, [], what)

    # --------------------------------------------------------------------------

    def test_a_killed_recording_leaves_valid_files_up_to_shortly_before_the_kill(self):
        seed = random.randrange(1 << 30)
        moments = random.Random(seed).sample(range(2000, 6000), 3)
        print("\nseed %d, kills after %s ms" % (seed, moments))
        for delay_ms in moments:
            with self.subTest(kill_after_ms=delay_ms):
                rec, take = self.start_on(TWELVE_ID)
                self.select_all(rec)
                rec.click_record()
                rec.wait_until_recording()
                # The take's folder changes last when its last file is made, just before the
                # recording starts.
                started = os.stat(take).st_mtime
                time.sleep(max(0.0, started + delay_ms / 1000.0 - time.time()))
                killed = time.time()
                rec.app.send_signal(signal.SIGKILL)
                self.assertEqual(rec.app.wait_exit(), -signal.SIGKILL)

                paths = self.take_paths(take)
                self.assertEqual(len(paths), 12)
                result = check_recording(paths, allow_prefix=True)
                self.assertEqual(result.status, 0, result.summary())
                self.assertTrue(result.report["same_start"], result.summary())
                recorded = killed - started
                header_lags, data_lags, dropouts = [], [], 0
                for f in result.files:
                    track = f["tracks"][0]
                    header_frames = f["header_data_bytes"] // 3
                    # A valid WAV: the header claims no more than the file holds, and all it
                    # claims is the signal. A loaded machine may still have dropped audio on the
                    # way (a jump forward, which Stop would have reported); never anything else.
                    self.assertEqual((f["bits"], f["rate"], f["channels"]), (24, RATE, 1), f["path"])
                    self.assertLessEqual(f["header_data_bytes"], f["file_data_bytes"], f["path"])
                    torn = [r for r in track["undecodable"] if r[0] < header_frames]
                    self.assertEqual((torn, track["repeated"], track["foreign_samples"]), ([], [], 0),
                                     "%s: undecodable, repeated, foreign within the header's length\n%s"
                                     % (f["path"], result.summary()))
                    self.assertTrue(all(b["found"] > b["expected"] for b in track["breaks"]), result.summary())
                    dropouts = max(dropouts, len([b for b in track["breaks"] if b["index"] < header_frames]))
                    header_lags.append(recorded - header_frames / RATE)
                    data_lags.append(recorded - track["valid_prefix"] / RATE)
                    self.assertLess(header_lags[-1], 2.0, f["path"])
                    self.assertGreater(header_frames, 0, f["path"])
                report_figure("killed after %.2f s" % recorded,
                              "12 files; their headers end %.2f-%.2f s before the kill, their "
                              "gap-free data %.2f-%.2f s before; %d dropout(s) on the way"
                              % (min(header_lags), max(header_lags), min(data_lags), max(data_lags),
                                 dropouts))

    def test_a_lost_device_stops_the_recording_with_one_box_and_the_app_goes_on(self):
        rec, take = self.start_on(FAILING_ID)
        self.select_all(rec)
        rec.click_record()
        rec.wait_until_recording()

        box = rec.app.wait_for_alert("Recording stopped", timeout=FAIL_AFTER_MS / 1000 + 15)
        self.assertEqual(rec.app.other_windows(), [box])
        rec.app.press_default_button(box)
        box.wait_gone()
        self.assert_no_box_for(rec.app, 2.0, "message boxes after the first")
        image = rec.grab()
        self.assertEqual((Recorder.button_enabled(image, Recorder.RECORD_BUTTON),
                          Recorder.button_enabled(image, Recorder.STOP_BUTTON)), (True, False),
                         "(Record, Stop) enabled after the device was lost")

        # Everything up to the fault, clean; frames count from the card's start.
        paths = self.take_paths(take)
        self.assertEqual(len(paths), 4)
        result = check_recording(paths)
        self.assertEqual(result.status, 0, result.summary())
        self.assertTrue(result.report["same_length"], result.summary())
        fault = FAIL_AFTER_MS * RATE // 1000
        for f in result.files:
            track = f["tracks"][0]
            self.assertTrue(f["header_length_ok"], f["path"])
            self.assertGreater(f["frames"], RATE // 2, "%s: the recording began after the fault" % f["path"])
            self.assertLess(track["last_frame"], fault, f["path"])
            self.assertGreaterEqual(track["last_frame"], fault - RING_FRAMES - BLOCK_FRAMES, f["path"])
        report_figure("lost device", "%.2f s recorded, the last frame %d frames before the fault"
                      % (result.files[0]["frames"] / RATE, fault - result.files[0]["tracks"][0]["last_frame"]))

        # Still usable: another card, other channels (no overwrite question), a clean take.
        rec.pick_device(TWELVE_ID - 1)
        rec.tick([5, 6])
        rec.record(2.0)
        self.assert_no_box_for(rec.app, 1.5, "message boxes after a healthy take")
        fresh = [os.path.join(take, "Track05.wav"), os.path.join(take, "Track06.wav")]
        result = check_recording(fresh)
        self.assertEqual(result.status, 0, result.summary())

    def test_a_process_held_for_a_second_reports_one_dropout_after_stop(self):
        rec, take = self.start_on(TWELVE_ID, bits=16)
        self.select_all(rec)
        rec.click_record()
        rec.wait_until_recording()
        time.sleep(1.5)
        held_seconds = hold(rec.app, 1.0)
        time.sleep(1.5)
        self.assertEqual(rec.app.other_windows(), [], "boxes while the recording runs")
        self.assertIs(Recorder.button_enabled(rec.grab(), Recorder.STOP_BUTTON), True,
                      "the held process goes on recording")

        rec.click_stop()
        box = rec.app.wait_for_alert("Dropouts")
        self.assertEqual(rec.app.other_windows(), [box])
        rec.app.press_default_button(box)
        box.wait_gone()
        self.assert_no_box_for(rec.app, 1.5, "message boxes after the dropout box")

        # Valid files, each with the one gap that was reported: the second the process was
        # held less the ring the driver still held for it (a loaded machine may add short
        # gaps of its own, which the box counts too).
        result = check_recording(self.take_paths(take))
        self.assertEqual(len(result.files), 12, result.summary())
        for f in result.files:
            track = f["tracks"][0]
            self.assertTrue(f["header_length_ok"], f["path"])
            self.assertEqual((track["undecodable_total"], track["repeated"]), (0, []), result.summary())
            gaps = [(b["found"] - b["expected"]) / RATE for b in track["breaks"]]
            held = [g for g in gaps if g > 0.5]
            self.assertEqual(len(held), 1, "%s: gaps of %s s" % (f["path"], gaps))
            self.assertAlmostEqual(held[0], held_seconds - RING_FRAMES / RATE, delta=0.15, msg=f["path"])
        report_figure("held process", "12 files, each with gaps of %s s" % ", ".join("%.3f" % g for g in gaps))

    def test_a_clock_set_back_during_a_take_loses_nothing(self):
        # A time daemon or a user may set the time of day back in the middle of a take; the
        # writing must go on as before. libfaketime moves the recorder's time of day only
        # (the monotonic clock and the card's pacing stay real), back by more than the
        # writers' five-second queues hold.
        libraries = glob.glob("/usr/lib/*/faketime/libfaketime.so.1")
        if not libraries:
            self.skipTest("libfaketime is not installed (Debian package faketime)")
        home = self.new_home()
        offset = home.file("faketime")
        with open(offset, "w") as f:
            f.write("+0\n")
        env = {"LD_PRELOAD": libraries[0], "FAKETIME_TIMESTAMP_FILE": offset,
               "FAKETIME_CACHE_DURATION": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
        rec, take = self.start_on(TWELVE_ID, home=home, extra_env=env)
        self.select_all(rec)
        rec.click_record()
        rec.wait_until_recording()
        time.sleep(2.0)
        with open(offset, "w") as f:
            f.write("-30s\n")
        time.sleep(9.0)
        self.assertEqual(rec.app.other_windows(), [], "boxes while the recording runs")
        rec.watch_overlay(rec.click_stop)
        self.assert_no_box_for(rec.app, 1.5, "message boxes after a take that lost nothing")

        result = check_recording(self.take_paths(take))
        self.assertEqual(len(result.files), 12, result.summary())
        self.assertEqual(result.status, 0, result.summary())
        self.assertTrue(result.report["same_length"], result.summary())
        seconds = result.files[0]["frames"] / RATE
        report_figure("clock set back 30 s", "12 files of %.1f s, no gap" % seconds)
        self.assertGreater(seconds, 10.0, "the take covers the whole time the clock was back")

    def test_a_process_held_for_a_tenth_of_a_second_now_and_then_loses_nothing(self):
        # A virtual machine whose host caps its CPU time is frozen whole for up to 100 ms
        # when it uses its share, real-time threads and all (seen in CI). The driver's ring
        # must hold such a freeze plus the block that was already waiting.
        rec, take = self.start_on(WIDE_ID)
        self.select_all(rec)
        rec.click_record()
        rec.wait_until_recording()
        time.sleep(1.0)
        held = []
        for _ in range(5):
            held.append(hold(rec.app, STALL_SECONDS))
            time.sleep(0.7)
        rec.watch_overlay(rec.click_stop)

        report_figure("held process", "5 holds of %s s" % ", ".join("%.3f" % h for h in held))
        result = check_recording(self.take_paths(take))
        self.assertEqual(len(result.files), 32, result.summary())
        self.assertEqual(result.status, 0, result.summary())
        self.assertTrue(result.report["same_length"], result.summary())
        self.assert_no_box_for(rec.app, 1.5, "message boxes after a take that lost nothing")

    def test_a_fully_loaded_machine_records_32_channels_without_loss(self):
        rec, take = self.start_on(WIDE_ID)
        self.select_all(rec)

        # Two busy programs at normal priority, one per core.
        hogs = [subprocess.Popen(["sha256sum", "/dev/zero"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, start_new_session=True)
                for _ in range(max(2, os.cpu_count() or 2))]
        for hog in hogs:
            self.addCleanup(hog.wait)
            self.addCleanup(hog.kill)
        time.sleep(0.5)
        before = [cpu_seconds(hog.pid) for hog in hogs]

        seconds, _ = rec.record(10.0)
        busy = [cpu_seconds(hog.pid) - b for hog, b in zip(hogs, before)]
        policy, priority = audio_thread_scheduling(rec.app.pid)
        realtime = realtime_priorities(rec.app.pid)
        for hog in hogs:
            hog.kill()
        report_figure("load", "%d busy programs used %s CPU seconds during %.1f s of recording"
                      % (len(hogs), ["%.1f" % b for b in busy], seconds))
        self.assertGreater(sum(busy), 0.8 * seconds, "the machine was not loaded")
        report_figure("scheduling", "audio thread (policy, priority) %s; real-time threads %s"
                      % ((policy, priority), realtime))
        if may_schedule_realtime(40):
            self.assertEqual((policy, priority), (1, 40), "(policy, priority) of the audio thread; 1 is SCHED_FIFO")
            self.assertEqual(realtime, [1, 40], "the real-time threads: the disk writer and the audio thread")
        else:
            # An ordinary user: real-time only if the desktop's RealtimeKit grants it, and
            # said once where nothing does.
            said = [line for line in rec.app.output().splitlines() if "normal priority" in line]
            if realtime:
                self.assertEqual(policy, 1, "the audio thread, with the disk writer's %s" % realtime)
                self.assertEqual(len(realtime), 2, "the real-time threads: the disk writer and the audio thread")
                self.assertEqual(said, [])
            else:
                self.assertEqual(policy, 0, "the audio thread's policy")
                self.assertEqual(len(said), 1, rec.app.output())

        paths = self.take_paths(take)
        self.assertEqual(len(paths), 32)
        result = check_recording(paths)
        self.assertEqual(result.status, 0, result.summary())
        self.assertTrue(result.report["same_length"], result.summary())
        report_figure("loaded take", "32 files of %.2f s, no frame missing" % (result.files[0]["frames"] / RATE))
        self.assert_no_box_for(rec.app, 2.0, "message boxes after a take on a loaded machine")

    @unittest.skipIf(shutil.which("strace") is None, "needs strace")
    def test_a_finished_take_is_flushed_to_the_disk_before_the_overlay_goes(self):
        rec, take = self.start_on(TWELVE_ID)
        rec.tick([1, 2, 3])
        folder = make_temp_folder("vr-e2e-strace-")
        self.addCleanup(remove_temp_folder, folder)
        log = os.path.join(folder, "strace.log")
        tracer = subprocess.Popen(["strace", "-f", "-ttt", "-y", "-e", "trace=fsync,fdatasync",
                                   "-o", log, "-p", str(rec.app.pid)],
                                  stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(tracer.wait)
        self.addCleanup(tracer.terminate)
        tracer.stderr.readline()  # "attached" once the tracing runs

        _, overlay = rec.record(1.5)
        hidden = time.time()
        tracer.send_signal(signal.SIGINT)
        tracer.wait(10)

        synced = {}
        with open(log) as f:
            for line in f:
                m = re.search(r"(\d+\.\d+) f(?:data)?sync\(\d+<([^>]*)>\) = 0", line)
                if m:
                    synced.setdefault(m.group(2), float(m.group(1)))
        expected = [os.path.join(take, "Track%02d.wav" % ch) for ch in (1, 2, 3)]
        expected += [take, os.path.dirname(take)]
        for path in expected:
            self.assertIn(path, synced, "not flushed to the disk; flushed: %s" % sorted(synced))
            self.assertLess(synced[path], hidden, path)
        report_figure("flushed", ", ".join(os.path.relpath(p, os.path.dirname(take)) for p in expected))


def may_schedule_realtime(priority):
    """Whether this user (and so the recorder it starts) may ask the system for SCHED_FIFO."""
    limit = resource.getrlimit(resource.RLIMIT_RTPRIO)[0]
    return os.geteuid() == 0 or limit == resource.RLIM_INFINITY or limit >= priority


def cpu_seconds(pid):
    fields = read_stat(pid)
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_stat(pid, tid=None):
    """The fields of /proc/PID[/task/TID]/stat after the name, from field 3 (state) on."""
    path = "/proc/%d/task/%d/stat" % (pid, tid) if tid else "/proc/%d/stat" % pid
    with open(path) as f:
        return f.read().rsplit(")", 1)[1].split()


def realtime_priorities(pid):
    """The priorities of the process's SCHED_FIFO threads, in order."""
    found = []
    for tid in os.listdir("/proc/%d/task" % pid):
        fields = read_stat(pid, int(tid))
        if int(fields[38]) == 1:
            found.append(int(fields[37]))
    return sorted(found)


def audio_thread_scheduling(pid):
    """(policy, real-time priority) of the application's audio thread, which it names."""
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
            if f.read().strip() == AUDIO_THREAD:
                fields = read_stat(pid, int(tid))
                return int(fields[38]), int(fields[37])   # fields 41 and 40 of stat
    raise AssertionError("no thread named %r in process %d" % (AUDIO_THREAD, pid))


if __name__ == "__main__":
    unittest.main()
