"""A recording that fills its disk: one "Disk write error" box, the recording stops, and
every file is a valid WAV holding a gap-free start of its channel with a header that
matches the data on disk. Also: the free space shown is that of the recording folder's disk.
And a disk that fails while a take is finished (tests/faults' preloaded library, so the real
binary meets the system's own errors): the failure is said in one box after the overlay."""

import os
import time
import unittest

from harness import (E2ETestCase, Recorder, check_recording, make_temp_folder, mount_tmpfs, refusal,
                     remove_temp_folder, unmount, vcard_asoundrc, vcard_module, wait_until,
                     wait_until_stable)

Card = vcard_module().Card

CARDS = [Card("vr_twelve", "Vorlan Twelve", channels=12)]
DISK_SIZE = 3 * 1024 * 1024    # 12 channels at 48 kHz and 24 bit fill it in under 2 s
RATE = 48000
LARGER = (1000, 700)

INFO_PANEL = "ff90906a"
DISK_SPACE_LABEL = (12, 493, 200, 20)   # in the info panel at (10, 490)
DIGIT_WIDTH_AT_LEAST = 6                # a digit of the label's 15-pixel font


class DiskFull(E2ETestCase):

    def mount_small_disk(self, size=DISK_SIZE):
        """A size-limited tmpfs, unmounted when the test ends whatever happens (after the
        application has been ended, as cleanups run last-in first-out)."""
        folder = make_temp_folder("vr-e2e-disk-")
        self.addCleanup(remove_temp_folder, folder)
        done = mount_tmpfs(folder, "size=%d" % size)
        if done.returncode != 0:
            self.skipTest("cannot mount a size-limited tmpfs here: " + refusal(done))
        self.addCleanup(unmount, folder)
        return folder

    def test_full_disk_stops_the_recording_with_one_box_and_valid_files(self):
        disk = self.mount_small_disk()
        rec = self.start_recorder(CARDS, [("folderTB", disk), ("deviceAsioCombo", 1),
                                          ("SRcombo", RATE), ("bitsCombo", 24)])
        self.assertEqual(Recorder.strip_count(rec.grab()), 12)
        rec.click_select_all()
        rec.click_record()
        image = rec.wait_until_recording()
        self.assertEqual(Recorder.select_all_tile(image), "ticked, disabled")
        # A window made larger while nothing covers it: the overlay must still cover it all.
        rec.window.resize(*LARGER)
        rec.window.wait_for_size(LARGER)

        box = rec.app.wait_for_alert("Disk write error", timeout=60)
        self.assertEqual(rec.app.other_windows(), [box])
        # Dismissing the box stops the recording behind the overlay, which may show too briefly
        # to be seen; when it shows, it covers the whole (resized) window.
        overlay = rec.watch_overlay(lambda: rec.app.press_default_button(box))
        box.wait_gone()
        self.assertEqual([state for state in overlay if state.startswith("partial")], [],
                         "the overlay covers the whole window")

        boxes = wait_until_stable(lambda: [w.title() for w in rec.app.other_windows()], settle=2.0,
                                  what="message boxes after the first")
        self.assertEqual(boxes, [], "message boxes after the disk write error was dismissed")
        image = rec.grab()
        self.assertEqual((Recorder.button_enabled(image, Recorder.RECORD_BUTTON),
                          Recorder.button_enabled(image, Recorder.STOP_BUTTON)), (True, False),
                         "(Record, Stop) enabled after the disk write error")

        take = os.path.join(disk, "Track")
        names = sorted(os.listdir(take))
        self.assertEqual(names, ["Track%02d.wav" % ch for ch in range(1, 13)])
        paths = [os.path.join(take, n) for n in names]
        sizes = [os.path.getsize(p) for p in paths]
        self.assertGreater(sum(sizes), DISK_SIZE * 2 // 3, "stopped long before the disk was full")
        self.assertEqual(wait_until_stable(lambda: [os.path.getsize(p) for p in paths], settle=1.0,
                                           what="the file sizes"), sizes, "files grow after the stop")

        result = check_recording(paths, allow_prefix=True)
        self.assertEqual(result.status, 0, result.summary())
        self.assertTrue(result.report["same_start"], result.summary())
        for f in result.files:
            track = f["tracks"][0]
            self.assertEqual((f["bits"], f["rate"], f["channels"]), (24, RATE, 1), f["path"])
            self.assertTrue(f["header_length_ok"], "%s: header says %d data bytes, the file holds %d"
                            % (f["path"], f["header_data_bytes"], f["file_data_bytes"]))
            self.assertGreater(f["frames"], 0, f["path"])
            self.assertEqual(track["valid_prefix"], track["samples"],
                             "%s: the data is not one gap-free run from the start\n%s"
                             % (f["path"], result.summary()))

    def test_free_space_shown_is_that_of_the_recording_folder(self):
        # Without reading the text: "Disk space: 3.00 Mb" is four digits narrower than
        # "Disk space: 30000.00 Mb". The working directory's disk gives the same width twice.
        widths = {}
        for megabytes in (3, 30000):
            disk = self.mount_small_disk(megabytes * 1024 * 1024)
            rec = self.start_recorder(CARDS, [("folderTB", disk), ("deviceAsioCombo", 1),
                                              ("SRcombo", RATE), ("bitsCombo", 24)])
            try:
                widths[megabytes] = wait_until_stable(lambda: disk_space_text_width(rec.grab()),
                                                      settle=1.5, what="the disk space text")
            finally:
                rec.app.stop()  # one instance per machine
        self.assertGreater(widths[3], 0, "no disk space text")
        self.assertGreaterEqual(widths[30000] - widths[3], 3 * DIGIT_WIDTH_AT_LEAST,
                                "text widths (px) for a 3 and a 30000 Mb disk: %r" % widths)


    def start_on_failing_disk(self, fault):
        """The recorder with the fault library preloaded (fault: its VR_FAULT* settings),
        recording into a folder of its own; returns the Recorder and the folder."""
        shim = os.environ.get("VR_FAULT_SHIM")
        if not shim or not os.path.isfile(shim):
            self.skipTest("VR_FAULT_SHIM names no built fault library (tests/faults)")
        folder = make_temp_folder("vr-e2e-faults-")
        self.addCleanup(remove_temp_folder, folder)
        home = self.new_home()
        home.write(".asoundrc", vcard_asoundrc(CARDS))
        home.write_settings([("folderTB", folder), ("deviceAsioCombo", 1), ("SRcombo", RATE), ("bitsCombo", 24)])
        app = self.start_app(home=home, extra_env=dict(fault, LD_PRELOAD=shim))
        rec = Recorder(app, app.main_window(Recorder.SIZE, timeout=30))
        rec.sync(timeout=30)
        rec.click_select_all()
        return rec, folder

    def check_take(self, folder):
        """Every file of the take whole, exact and with a header that matches it."""
        take = os.path.join(folder, "Track")
        paths = [os.path.join(take, "Track%02d.wav" % ch) for ch in range(1, 13)]
        result = check_recording(paths)
        self.assertEqual(result.status, 0, result.summary())
        self.assertTrue(result.report["same_length"], result.summary())
        for f in result.files:
            self.assertTrue(f["header_length_ok"], "%s: header says %d data bytes, the file holds %d"
                            % (f["path"], f["header_data_bytes"], f["file_data_bytes"]))
            self.assertGreater(f["frames"], RATE, f["path"])

    def test_a_sync_that_fails_at_stop_is_said_after_the_overlay_and_the_files_stay_valid(self):
        rec, folder = self.start_on_failing_disk({"VR_FAULT": "fsync", "VR_FAULT_PATH": "Track02.wav"})
        rec.click_record()
        rec.wait_until_recording()
        time.sleep(2.0)
        rec.click_stop()
        # The box comes once the overlay is gone (it sits over the middle of the window, where
        # the overlay's own box would be: the corners tell), and it is the only one.
        box = rec.app.wait_for_alert("Not safely stored", timeout=30)
        wait_until(lambda: Recorder.overlay(rec.grab()) in ("hidden", "partial: no corner dimmed in 800 x 550"),
                   what="the overlay to be gone while the box is open")
        self.assertEqual(rec.app.other_windows(), [box])
        rec.app.press_default_button(box)
        box.wait_gone()
        rec.watch_overlay()
        boxes = wait_until_stable(lambda: [w.title() for w in rec.app.other_windows()], settle=2.0,
                                  what="message boxes after the first")
        self.assertEqual(boxes, [], "message boxes after the one that told of the failed sync")
        self.check_take(folder)

    def test_short_writes_are_completed_and_say_nothing(self):
        # The system may take less than it was given, as it does near a full disk.
        rec, folder = self.start_on_failing_disk({"VR_FAULT": "short", "VR_FAULT_BYTES": "1000",
                                                  "VR_FAULT_PATH": ".wav"})
        rec.record(2.0)
        boxes = wait_until_stable(lambda: [w.title() for w in rec.app.other_windows()], settle=2.0,
                                  what="message boxes after the take")
        self.assertEqual(boxes, [], "message boxes after a take written in short writes")
        self.check_take(folder)


def disk_space_text_width(image):
    """How far the disk-space text reaches into its label, in pixels (0: no text)."""
    x, y, width, height = DISK_SPACE_LABEL
    label = image.crop(x, y, width, height)
    columns = [i for i in range(width)
               if any(label.hex(i, j) != INFO_PANEL for j in range(height))]
    return columns[-1] + 1 if columns else 0


if __name__ == "__main__":
    unittest.main()
