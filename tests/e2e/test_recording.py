"""Recording as a user does it: tick channels, Record, Stop, and the WAV files read back
sample by sample; the counter and meters while recording; the overwrite question; the
recording name; destinations and names that cannot be used."""

import os
import time
import unittest

from harness import (E2ETestCase, Recorder, check_recording, refusal, set_immutable, vcard_module,
                     wait_until_stable)

Card = vcard_module().Card

CARDS = [Card("vr_two", "Vorlan Two", channels=2),
         Card("vr_twelve", "Vorlan Twelve", channels=12),
         Card("vr_wide", "Vorlan Thirty-Two", channels=32)]
TWELVE_ID = 2  # its place in the device list, as the settings file stores it
RATE = 48000

# The recorded length lies between the shortest and the longest time that can have passed
# from Record to Stop, give or take the device's buffering.
LENGTH_SLACK_S = 0.3


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Recording(E2ETestCase):

    def start_twelve(self, bits=24, folder=None, prefix=None, home=None):
        """The 12-channel card at 48 kHz with the given resolution and folder (by default a
        new one in the HOME), restored from the settings file at start; returns (recorder,
        folder)."""
        home = home or self.new_home()
        if folder is None:
            folder = home.file("rec")
            os.makedirs(folder)
        settings = [("folderTB", folder), ("deviceAsioCombo", TWELVE_ID), ("SRcombo", RATE),
                    ("bitsCombo", bits)]
        if prefix is not None:
            settings.append(("prefixTB", prefix))
        rec = self.start_recorder(CARDS, settings, home=home)
        self.assertEqual(Recorder.strip_count(rec.grab()), 12,
                         "the 12-channel card named in the settings file was not opened")
        return rec, folder

    def assert_idle(self, rec, what):
        """Controls back after a recording or a refused start: Record on, Stop off, no overlay."""
        image = rec.grab()
        self.assertEqual((Recorder.button_enabled(image, Recorder.RECORD_BUTTON),
                          Recorder.button_enabled(image, Recorder.STOP_BUTTON),
                          Recorder.overlay(image)), (True, False, "hidden"),
                         what + ": (Record enabled, Stop enabled, overlay)")

    def assert_clean(self, paths, bits, seconds=None):
        """The files hold one gap-free, equally long, common run of their channels' signal;
        seconds = (shortest, longest) bounds its length."""
        result = check_recording(paths)
        self.assertEqual(result.status, 0, result.summary())
        self.assertTrue(result.report["same_start"] and result.report["same_length"],
                        result.summary())
        for f in result.files:
            self.assertEqual((f["bits"], f["rate"], f["channels"], f["float"], f["header_length_ok"]),
                             (bits, RATE, 1, False, True), f["path"])
            if seconds is not None:
                shortest, longest = seconds
                length = f["frames"] / RATE
                self.assertTrue(shortest - LENGTH_SLACK_S <= length <= longest + LENGTH_SLACK_S,
                                "%s: %.2f s recorded between Record and Stop, %.2f to %.2f s apart"
                                % (f["path"], length, shortest, longest))
        return result

    @staticmethod
    def answer_then_settle(rec, title):
        """Presses the default button of the box with this title when it comes, and waits
        until the box and any overlay behind it are gone."""
        box = rec.app.wait_for_alert(title)
        rec.app.press_default_button(box)
        box.wait_gone()
        rec.watch_overlay()

    def assert_no_box_for(self, app, seconds, what):
        boxes = wait_until_stable(lambda: [w.title() for w in app.other_windows()], settle=seconds,
                                  what="message boxes")
        self.assertEqual(boxes, [], what)

    # --------------------------------------------------------------------------

    def test_ticked_channels_are_recorded_sample_exact(self):
        for bits in (16, 24):
            with self.subTest(bits=bits):
                rec, folder = self.start_twelve(bits=bits)
                try:
                    self.record_channels_1_2_12(rec, folder, bits)
                finally:
                    rec.app.stop()  # one instance per machine

    def record_channels_1_2_12(self, rec, folder, bits):
        rec.tick([1, 2, 12])
        clicked = time.monotonic()
        rec.click_record()
        image = rec.wait_until_recording()
        recording = time.monotonic()
        self.assertEqual([Recorder.tile(image, ch) for ch in (1, 2, 3, 12)],
                         ["ticked, disabled"] * 2 + ["unticked, disabled", "ticked, disabled"],
                         "channel boxes while recording")
        self.assertEqual(Recorder.select_all_tile(image), "unticked, disabled")
        time.sleep(2.0)
        stopping, stopped = time.monotonic(), []
        overlay = rec.watch_overlay(lambda: (rec.click_stop(), stopped.append(time.monotonic())))

        self.assertEqual([state for state in overlay if state.startswith("partial")], [],
                         "the overlay covers the whole window")
        self.assert_idle(rec, "after Stop")
        self.assertEqual([Recorder.tile(rec.grab(), ch) for ch in (1, 2, 3, 12)],
                         ["ticked", "ticked", "unticked", "ticked"], "channel boxes after Stop")
        take = os.path.join(folder, "Track")
        names = ["Track01.wav", "Track02.wav", "Track12.wav"]
        self.assertEqual(sorted(os.listdir(folder)), ["Track"])
        self.assertEqual(sorted(os.listdir(take)), names)
        self.assert_clean([os.path.join(take, n) for n in names], bits,
                          (stopping - recording, stopped[0] - clicked))

    def test_counter_runs_while_recording_and_meters_show_the_inputs(self):
        rec, _ = self.start_twelve()
        rec.tick([1])

        def counter_now():
            return Recorder.counter(rec.grab())

        def counter_after(seconds):
            time.sleep(seconds)
            return counter_now()

        idle = counter_now()
        self.assertEqual(counter_after(0.5), idle, "the counter moves before any recording")
        image = rec.grab()
        # The test pattern sweeps the whole range on every channel: every meter reaches
        # its top segment.
        for ch in range(1, 13):
            self.assertEqual(Recorder.meter_segment(image, ch, 2), Recorder.METER_GREEN,
                             "meter of channel %d, second segment" % ch)
            self.assertNotEqual(Recorder.meter_segment(image, ch, 24), Recorder.METER_BACKGROUND,
                                "meter of channel %d, top segment" % ch)

        rec.click_record()
        rec.wait_until_recording()
        first = counter_after(0.3)
        second = counter_after(0.5)
        self.assertNotEqual(first, idle, "the counter did not restart from zero")
        self.assertNotEqual(second, first, "the counter stands still while recording")

        rec.watch_overlay(rec.click_stop)
        stopped = counter_now()
        self.assertEqual(counter_after(0.5), stopped, "the counter moves after Stop")
        self.assertNotEqual(stopped, idle, "the counter no longer shows the recording's length")

    def test_existing_file_is_asked_about_once(self):
        rec, folder = self.start_twelve()
        take = os.path.join(folder, "Track")
        rec.tick([2])
        rec.record(1.0)
        kept = file_bytes(os.path.join(take, "Track02.wav"))
        rec.tick([1])

        # "No": nothing is overwritten and the controls come back.
        rec.click_record()
        question = rec.app.wait_for_alert("File(s) already exists.")
        self.assertEqual(rec.app.other_windows(), [question])
        rec.app.press_cancel_button(question)
        question.wait_gone()
        rec.watch_overlay()
        self.assert_idle(rec, 'after "No"')
        self.assert_no_box_for(rec.app, 1.0, 'message boxes after "No"')
        self.assertEqual(file_bytes(os.path.join(take, "Track02.wav")), kept,
                         'Track02.wav changed after "No"')
        # The question comes before any file is made: Track01.wav, new, was not made either.
        self.assertEqual(sorted(os.listdir(take)), ["Track02.wav"], 'files made or removed after "No"')

        # "Yes": Track02.wav is replaced and Track01.wav made, with one question.
        rec.click_record()
        question = rec.app.wait_for_alert("File(s) already exists.")
        rec.app.press_default_button(question)
        question.wait_gone()
        rec.wait_until_recording()
        self.assert_no_box_for(rec.app, 1.0, 'message boxes after "Yes"')
        time.sleep(0.5)
        rec.watch_overlay(rec.click_stop)
        self.assert_idle(rec, "after the second recording")
        self.assertEqual(sorted(os.listdir(take)), ["Track01.wav", "Track02.wav"])
        self.assertNotEqual(file_bytes(os.path.join(take, "Track02.wav")), kept)
        self.assert_clean([os.path.join(take, "Track01.wav"), os.path.join(take, "Track02.wav")], 24)

    def test_recording_name_names_the_folder_and_the_files(self):
        cases = [
            # typed into Prefix,  folder and name used
            ("",                  "Track"),
            ("Take-B_",           "Take-B_"),
        ]
        for typed, name in cases:
            with self.subTest(typed=typed):
                rec, folder = self.start_twelve()
                try:
                    field = Recorder.PREFIX_FIELD
                    rec.window.key("ctrl+a", "BackSpace", at=(field[0] + field[2] // 2, field[1] + 10))
                    if typed:
                        rec.window.type_text(typed)
                    rec.tick([3])
                    rec.record(1.0)

                    self.assertEqual(sorted(os.listdir(folder)), [name])
                    self.assertEqual(sorted(os.listdir(os.path.join(folder, name))), [name + "03.wav"])
                    self.assert_clean([os.path.join(folder, name, name + "03.wav")], 24)
                finally:
                    rec.app.stop()  # one instance per machine

    def test_folder_that_cannot_be_made_is_reported(self):
        cases = [
            # what,                               folder,       regular file in the way
            ("the folder is a file",              "blocker",    "blocker"),
            ("the recording's folder is a file",  "rec",        os.path.join("rec", "Track")),
        ]
        for what, folder_name, blocker in cases:
            with self.subTest(what):
                home = self.new_home()
                home.write(blocker, "in the way\n")
                rec, _ = self.start_twelve(folder=home.file(folder_name), home=home)
                try:
                    rec.tick([1])
                    rec.click_record()
                    self.answer_then_settle(rec, "Error")
                    self.assert_idle(rec, "after the error")
                    with open(home.file(blocker)) as f:
                        self.assertEqual(f.read(), "in the way\n")
                    self.assertEqual(rec.app.other_windows(), [])
                finally:
                    rec.app.stop()  # one instance per machine

    def test_names_that_leave_the_folder_are_refused(self):
        for name in ("..", ".", "sub/dir"):
            with self.subTest(name=name):
                rec, folder = self.start_twelve(prefix=name)
                try:
                    rec.tick([1])
                    rec.click_record()
                    box = rec.app.wait_for_any_alert()
                    rec.app.press_default_button(box)
                    box.wait_gone()
                    rec.watch_overlay()
                    self.assert_idle(rec, "after the refusal")
                    made = [os.path.join(top, f) for top, _, files in os.walk(rec.app.home.path)
                            for f in files if f.endswith(".wav")]
                    self.assertEqual(made, [], "WAV files made for the name %r" % name)
                    self.assertEqual(os.listdir(folder), [])
                finally:
                    rec.app.stop()  # one instance per machine

    def test_channel_whose_file_cannot_be_made_is_named_in_one_box(self):
        rec, folder = self.start_twelve()
        take = os.path.join(folder, "Track")
        # A folder that is not empty stands where channel 2's file goes.
        os.makedirs(os.path.join(take, "Track02.wav", "inside"))
        rec.tick([1, 2])

        rec.click_record()
        question = rec.app.wait_for_alert("File(s) already exists.")
        rec.app.press_default_button(question)
        question.wait_gone()
        box = rec.app.wait_for_alert("Warning")
        rec.wait_until_recording()
        self.assertEqual(rec.app.other_windows(), [box])
        rec.app.press_default_button(box)
        box.wait_gone()
        self.assert_no_box_for(rec.app, 1.0, "message boxes after the warning")
        time.sleep(0.5)
        rec.watch_overlay(rec.click_stop)

        self.assert_idle(rec, "after Stop")
        self.assertTrue(os.path.isdir(os.path.join(take, "Track02.wav", "inside")))
        self.assert_clean([os.path.join(take, "Track01.wav")], 24)

    def test_the_take_goes_into_exactly_the_folder_shown(self):
        home = self.new_home()
        # Characters that are legal in Linux names, in a folder chain that does not exist yet.
        outer, inner = "Takes #2, live", "#,@:;?* x"
        rec, folder = self.start_twelve(folder=home.file(outer, inner), home=home)
        rec.tick([1, 2])
        rec.record(1.0)

        self.assertEqual(os.listdir(home.file(outer)), [inner])
        self.assertEqual(os.listdir(folder), ["Track"])
        take = os.path.join(folder, "Track")
        self.assertEqual(sorted(os.listdir(take)), ["Track01.wav", "Track02.wav"])
        self.assert_clean([os.path.join(take, "Track01.wav"), os.path.join(take, "Track02.wav")], 24)

    def test_yes_in_a_folder_that_refuses_changes_keeps_the_old_take(self):
        rec, folder = self.start_twelve()
        take = os.path.join(folder, "Track")
        rec.tick([1])
        rec.record(1.0)
        kept = file_bytes(os.path.join(take, "Track01.wav"))

        # Its files stay writable; no name in it can be made, removed or replaced.
        made = set_immutable(take, True)
        if made.returncode != 0:
            self.skipTest("cannot make the take's folder immutable here: " + refusal(made))
        try:
            rec.click_record()
            # "Yes"; the refusal's box follows at once, over the window: no still window to wait for.
            box = rec.app.wait_for_alert("File(s) already exists.")
            rec.app.press_default_button(box)
            box.wait_gone()
            self.answer_then_settle(rec, "Error")
            self.assert_idle(rec, "after the refusal")
            self.assert_no_box_for(rec.app, 1.0, "message boxes after the refusal")
        finally:
            self.assertEqual(set_immutable(take, False).returncode, 0, "chattr -i " + take)
        self.assertEqual(os.listdir(take), ["Track01.wav"])
        self.assertEqual(file_bytes(os.path.join(take, "Track01.wav")), kept,
                         'Track01.wav changed after "Yes" in a folder that refuses changes')


if __name__ == "__main__":
    unittest.main()
