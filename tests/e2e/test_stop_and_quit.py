"""Ending the application around a recording: closing the window is refused while it runs
and works after Stop; closing right after Stop, and the quit signals during a recording,
still leave complete files."""

import os
import signal
import time
import unittest

from harness import APP_TITLE, E2ETestCase, Recorder, check_recording, vcard_module, wait_until

Card = vcard_module().Card

CARDS = [Card("vr_two", "Vorlan Two", channels=2),
         Card("vr_twelve", "Vorlan Twelve", channels=12),
         Card("vr_wide", "Vorlan Thirty-Two", channels=32)]
TWELVE_ID, WIDE_ID = 2, 3  # places in the device list, as the settings file stores them

EXIT_TIMEOUT = 30.0


class StopAndQuit(E2ETestCase):

    def start_on(self, device_id, rate, channels):
        """The card at device_id, opened at rate with 24 bit from the settings file, with
        the given channels ticked; returns (recorder, folder of the recording's files)."""
        home = self.new_home()
        folder = home.file("rec")
        os.makedirs(folder)
        rec = self.start_recorder(CARDS, [("folderTB", folder), ("deviceAsioCombo", device_id),
                                          ("SRcombo", rate), ("bitsCombo", 24)], home=home)
        self.assertGreater(Recorder.strip_count(rec.grab()), 0, "no device restored from the settings")
        if channels == "all":
            rec.click_select_all()
            rec.wait_for(lambda im: Recorder.button_enabled(im, Recorder.RECORD_BUTTON),
                         "Record to be enabled")
        else:
            rec.tick(channels)
        return rec, os.path.join(folder, "Track")

    def assert_complete(self, paths, rate, at_least_seconds):
        result = check_recording(paths)
        self.assertEqual(result.status, 0, result.summary())
        self.assertTrue(result.report["same_length"], result.summary())
        for f in result.files:
            self.assertEqual((f["rate"], f["header_length_ok"]), (rate, True), f["path"])
            self.assertGreaterEqual(f["frames"], at_least_seconds * rate, f["path"])

    # --------------------------------------------------------------------------

    def test_closing_is_refused_while_recording_and_quits_after_stop(self):
        closings = [
            ("Alt+F4",               lambda window: window.close()),
            ("title bar's button",   lambda window: window.press_close_button()),
        ]
        for how, close in closings:
            with self.subTest(how):
                rec, take = self.start_on(TWELVE_ID, 48000, [1, 2])
                try:
                    paths = [os.path.join(take, "Track01.wav"), os.path.join(take, "Track02.wav")]
                    rec.click_record()
                    started = time.monotonic()
                    rec.wait_until_recording()

                    close(rec.window)
                    box = rec.app.wait_for_alert("Warning")
                    self.assertTrue(rec.app.running())
                    self.assertEqual(self.x.windows_titled(APP_TITLE), [rec.window])
                    # The recording goes on behind the box: the files keep growing.
                    sizes = [os.path.getsize(p) for p in paths]
                    wait_until(lambda: all(os.path.getsize(p) > size + 65536
                                           for p, size in zip(paths, sizes)),
                               timeout=10, what="the files to grow while the warning shows")
                    rec.app.press_default_button(box)
                    box.wait_gone()
                    self.assertIs(Recorder.button_enabled(rec.grab(), Recorder.STOP_BUTTON), True,
                                  "Stop after the warning")

                    seconds = time.monotonic() - started
                    rec.watch_overlay(rec.click_stop)
                    close(rec.window)
                    self.assertEqual(rec.app.wait_exit(EXIT_TIMEOUT), 0, rec.app.output())
                    self.assertEqual(self.x.windows_titled(APP_TITLE), [])
                finally:
                    rec.app.stop()  # one instance per machine
                self.assert_complete(paths, 48000, seconds - 0.5)

    def test_closing_right_after_stop_waits_for_the_files(self):
        rec, take = self.start_on(WIDE_ID, 96000, "all")
        rec.click_record()
        rec.wait_until_recording()
        time.sleep(2.0)

        # Stop and the close request in one go, so the close arrives while the files are
        # still being finalised.
        x, y = Recorder.centre(Recorder.STOP_BUTTON)
        origin = rec.window.geometry()
        rec.window.activate()
        self.x.tool(["xdotool", "mousemove", str(origin.x + x), str(origin.y + y),
                     "click", "1", "key", "alt+F4"])
        self.assertEqual(rec.app.wait_exit(EXIT_TIMEOUT), 0, rec.app.output())

        names = sorted(os.listdir(take))
        self.assertEqual(names, ["Track%02d.wav" % ch for ch in range(1, 33)])
        self.assert_complete([os.path.join(take, n) for n in names], 96000, 1.5)

    def test_quit_signals_during_a_recording_leave_complete_files(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                rec, take = self.start_on(TWELVE_ID, 48000, [1, 12])
                try:
                    rec.click_record()
                    rec.wait_until_recording()
                    time.sleep(1.5)
                    rec.app.send_signal(sig)
                    self.assertEqual(rec.app.wait_exit(EXIT_TIMEOUT), 0, rec.app.output())
                finally:
                    rec.app.stop()  # one instance per machine
                self.assert_complete([os.path.join(take, "Track01.wav"),
                                      os.path.join(take, "Track12.wav")], 48000, 1.0)


if __name__ == "__main__":
    unittest.main()
