"""A display that goes away during a take (a logout that ends the X server first, a lost
remote session): the recorder ends, and the take's files are complete and on the disk, as
after a quit. The fault library (tests/faults) logs every write and sync of the take's files,
so the test sees that each file was synced after its last write, and its folder after that;
in one row it also slows those syncs, so the display dies while Stop's overlay is up."""

import os
import signal
import time
import unittest

from harness import (App, Home, Recorder, XServer, check_recording, make_temp_folder,
                     remove_temp_folder, vcard_asoundrc, vcard_module)

Card = vcard_module().Card

CARDS = [Card("vr_twelve", "Vorlan Twelve", channels=12)]
RATE = 48000
CHANNELS = [1, 5, 12]
SECONDS = 1.5

# Xlib's end of a program whose display is gone.
LOST_DISPLAY_EXIT = 1
SLOW_SYNC_MS = 1500   # each sync, where the display dies during Stop's finishing
EXIT_TIMEOUT = 30.0


class LostDisplay(unittest.TestCase):

    def start_recording(self, server, fault_log, slow_syncs):
        """The recorder on server, its files in a folder of their own, recording CHANNELS
        of the twelve-channel card; returns (recorder, folder, the take's file paths)."""
        shim = os.environ.get("VR_FAULT_SHIM")
        if not shim or not os.path.isfile(shim):
            self.skipTest("VR_FAULT_SHIM names no built fault library (tests/faults)")
        home = Home()
        self.addCleanup(home.remove)
        folder = make_temp_folder("vr-e2e-lost-display-")
        self.addCleanup(remove_temp_folder, folder)
        home.write(".asoundrc", vcard_asoundrc(CARDS))
        home.write_settings([("folderTB", folder), ("deviceAsioCombo", 1), ("SRcombo", RATE),
                             ("bitsCombo", 24)])
        env = {"LD_PRELOAD": shim, "VR_FAULT_PATH": folder, "VR_FAULT_LOG": fault_log}
        if slow_syncs:
            env.update(VR_FAULT="slowsync", VR_FAULT_BYTES=str(SLOW_SYNC_MS))
        app = App(server, home, extra_env=env)
        self.addCleanup(app.stop)
        app.start()
        rec = Recorder(app, app.main_window(Recorder.SIZE, timeout=30))
        rec.sync(timeout=30)
        rec.tick(CHANNELS)
        rec.click_record()
        rec.wait_until_recording()
        take = os.path.join(folder, "Track")
        return rec, folder, [os.path.join(take, "Track%02d.wav" % ch) for ch in CHANNELS]

    def assert_synced_after_last_write(self, log_path, files, folders):
        """Each file's last logged call is a sync; each folder is synced after every file's."""
        with open(log_path) as f:
            calls = [line.rstrip("\n").split(" ", 1) for line in f if " " in line]
        last = {}
        for i, (what, path) in enumerate(calls):
            last.setdefault(path, {})[what] = i
        for path in files:
            seen = last.get(path, {})
            self.assertIn("write", seen, "%s was never written" % path)
            self.assertIn("fsync", seen, "%s was never synced" % path)
            self.assertGreater(seen["fsync"], seen["write"], "%s written after its last sync" % path)
            self.assertNotIn("fsync-failed", seen, path)
        files_synced = max(last[path]["fsync"] for path in files)
        for path in folders:
            self.assertGreater(last.get(path, {}).get("fsync", -1), files_synced,
                               "the folder %s is not synced after its files" % path)

    def test_files_are_complete_and_synced_when_the_x_server_dies(self):
        rows = [(signal.SIGKILL, "recording"), (signal.SIGTERM, "recording"),
                (signal.SIGKILL, "finishing after Stop")]
        for sig, when in rows:
            with self.subTest(signal=sig.name, during=when):
                server = XServer()
                self.addCleanup(server.stop)
                server.start()
                log_folder = make_temp_folder("vr-e2e-fault-log-")
                self.addCleanup(remove_temp_folder, log_folder)
                fault_log = os.path.join(log_folder, "calls.log")

                stopping = when != "recording"
                rec, folder, paths = self.start_recording(server, fault_log, slow_syncs=stopping)
                app = rec.app
                started = time.monotonic()
                time.sleep(SECONDS)
                recorded = time.monotonic() - started
                if stopping:
                    rec.click_stop()
                    rec.wait_for(lambda im: Recorder.overlay(im) == "shown", "the overlay to show")
                server.kill(sig)
                code = app.wait_exit(EXIT_TIMEOUT + (len(CHANNELS) + 2) * SLOW_SYNC_MS / 1000.0)
                server.stop()

                self.assertEqual(code, LOST_DISPLAY_EXIT, app.output())
                result = check_recording(paths)
                self.assertEqual(result.status, 0, result.summary())
                self.assertTrue(result.report["same_length"], result.summary())
                for f in result.files:
                    self.assertEqual((f["rate"], f["header_length_ok"]), (RATE, True), f["path"])
                    self.assertGreaterEqual(f["frames"], recorded * RATE, f["path"])
                self.assert_synced_after_last_write(fault_log, paths,
                                                    [os.path.join(folder, "Track"), folder])


if __name__ == "__main__":
    unittest.main()
