"""Nothing behind the waiting overlay can be operated from the keyboard: a click on it and
keys pressed as a person would (XTEST) while it shows open no list, no box and no file chooser, change no
choice and start nothing (the in-process HaltOverlayTest also checks the text field). The fault library (tests/faults) slows the syncs of the take's
files and folders, so the overlay stays up while the keys are pressed."""

import os
import time

from harness import (DEFAULT_TIMEOUT, E2ETestCase, Recorder, check_recording,
                     make_temp_folder, remove_temp_folder, vcard_asoundrc, vcard_module)

Card = vcard_module().Card

CARDS = [Card("vr_twelve", "Vorlan Twelve", channels=12)]
RATE = 48000
CHANNELS = [1, 2]
SYNC_DELAY_MS = 2000
# Each file is synced once, then the take's folder and the folder above it.
SYNCS = len(CHANNELS) + 2

# Focus moves (Tab), list keys (arrows), presses (Space, Return), a shortcut and typing, in
# an order where no key undoes what another did: whatever they reached would show.
KEYS = ["Down", "Tab", "Down", "Tab", "Down", "Tab", "Down", "Tab", "space", "x", "ctrl+a",
        "shift+Tab", "Down", "Tab", "Tab", "Return"]


class Overlay(E2ETestCase):

    def start_on_slow_disk(self):
        shim = os.environ.get("VR_FAULT_SHIM")
        if not shim or not os.path.isfile(shim):
            self.skipTest("VR_FAULT_SHIM names no built fault library (tests/faults)")
        folder = make_temp_folder("vr-e2e-overlay-")
        self.addCleanup(remove_temp_folder, folder)
        env = {"LD_PRELOAD": shim, "VR_FAULT": "slowsync", "VR_FAULT_BYTES": str(SYNC_DELAY_MS),
               "VR_FAULT_PATH": folder}
        rec = self.start_recorder(CARDS, [("folderTB", folder), ("deviceAsioCombo", 1),
                                          ("SRcombo", RATE), ("bitsCombo", 24)], extra_env=env)
        rec.tick(CHANNELS)
        return rec, folder

    def test_keys_pressed_while_the_overlay_shows_operate_nothing(self):
        rec, folder = self.start_on_slow_disk()
        before = rec.grab()
        rec.click_record()
        rec.wait_until_recording()
        time.sleep(1.0)

        # The click leaves the keyboard focus on Stop, which its own stop then disables.
        rec.click_stop()
        rec.wait_for(lambda im: Recorder.overlay(im) == "shown", "the overlay to show")
        # A click on the dimmed window, where the device list is, then the keys.
        rec.window.click(*Recorder.centre(Recorder.DEVICE_COMBO))
        self.x.key(*KEYS)
        self.assertEqual(Recorder.overlay(rec.grab()), "shown",
                         "the overlay went before all the keys were pressed; the syncs are "
                         "not slow enough to test with")
        others = [w.title() for w in rec.app.windows() if w != rec.window]
        self.assertEqual(others, [], "a list, a box or a chooser opened behind the overlay")

        rec.watch_overlay(timeout=SYNCS * SYNC_DELAY_MS / 1000.0 + DEFAULT_TIMEOUT)
        after = rec.grab()
        self.assertEqual([w.title() for w in rec.app.windows() if w != rec.window], [])
        for name in ("DEVICE_COMBO", "RATE_COMBO", "BITS_COMBO"):
            rect = getattr(Recorder, name)
            self.assertEqual(Recorder.combo_text(after, rect), Recorder.combo_text(before, rect),
                             name + " changed")
        self.assertEqual(Recorder.button_enabled(after, Recorder.STOP_BUTTON), False,
                         "a take started")
        self.assertEqual(after.hex(Recorder.RECORD_BUTTON[0] + 10, Recorder.RECORD_BUTTON[1] + 8),
                         Recorder.BUTTON_FOCUSED, "Record has the focus once the overlay has gone")
        self.assertEqual(os.listdir(folder), ["Track"])
        result = check_recording([os.path.join(folder, "Track", "Track%02d.wav" % ch)
                                  for ch in CHANNELS])
        self.assertEqual(result.status, 0, result.summary())
        self.assertTrue(result.report["same_length"], result.summary())
