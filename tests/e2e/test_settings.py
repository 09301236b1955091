"""The global settings as a user keeps them: pick a card, a rate, a resolution and a name with
mouse and keyboard, save them with the button, close the window, and find them all again at the
next start, with the card open at that rate and recording under that name; and the settings
file where XDG_CONFIG_HOME says."""

import os
import unittest

from harness import E2ETestCase, Recorder, check_recording, vcard_module, wait_until_stable

Card = vcard_module().Card

CARDS = [Card("vr_two", "Vorlan Two", channels=2),
         Card("vr_twelve", "Vorlan Twelve", channels=12)]
TWELVE = 1                                             # its place in the device list, from 0
RATES = [44100, 48000, 88200, 96000, 176400, 192000]   # a card that names none offers these
BITS = ["16 bit", "24 bit"]
NAME = "Night_Take-B"   # no digit at the end: the checker reads the channel from the number

EXIT_TIMEOUT = 30.0


def tree(folder):
    """Every file under a folder with its bytes, by relative path."""
    found = {}
    for parent, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


class SettingsRoundTrip(E2ETestCase):

    def shown(self, rec):
        """What the three combo boxes show, as pictures of their text."""
        image = rec.grab()
        return {rect: Recorder.combo_text(image, rect)
                for rect in (Recorder.DEVICE_COMBO, Recorder.RATE_COMBO, Recorder.BITS_COMBO)}

    def save(self, rec):
        """Save global settings: the confirmation is the only box; dismissed with Return."""
        rec.click_save()
        box = rec.app.wait_for_alert("Settings saved.")
        self.assertEqual(rec.app.other_windows(), [box], "message boxes after Save")
        rec.app.press_default_button(box)
        box.wait_gone()

    def assert_strips(self, image, channels):
        self.assertEqual(Recorder.strip_count(image), channels, "channel tiles")
        for ch in range(1, channels + 1):
            self.assertTrue(Recorder.tile_has_number(image, ch), "number of channel %d" % ch)
            self.assertEqual(Recorder.meter_segment(image, ch, 2), Recorder.METER_GREEN,
                             "meter of channel %d" % ch)

    # --------------------------------------------------------------------------

    def test_saved_choices_come_back_after_a_restart(self):
        home = self.new_home()
        settings_folder = os.path.dirname(home.settings_file())
        recordings = home.file("Documents", "Quillon Audioware", "Vorlan Recorder")
        expected = [("prefixTB", NAME), ("folderTB", recordings), ("deviceAsioCombo", "2"),
                    ("SRcombo", "96000"), ("bitsCombo", "24")]

        # First run: choose everything as a user does, and save.
        rec = self.start_recorder(CARDS, home=home)
        self.assertFalse(os.path.exists(settings_folder), "settings folder made before any save")
        first_start = self.shown(rec)
        prefix_before = rec.grab().crop(*Recorder.PREFIX_FIELD)

        rec.pick_device(TWELVE)
        rec.app.choose_from_combo(rec.window, Recorder.RATE_COMBO, RATES.index(96000))
        rec.sync(timeout=30)
        rec.app.choose_from_combo(rec.window, Recorder.BITS_COMBO, BITS.index("24 bit"))
        rec.sync()
        rec.window.key("ctrl+a", "BackSpace", at=Recorder.centre(Recorder.PREFIX_FIELD))
        rec.window.type_text(NAME)
        self.save(rec)

        chosen = self.shown(rec)
        for rect in chosen:
            self.assertNotEqual(chosen[rect], first_start[rect], "combo box %r did not change" % (rect,))
        self.assertNotEqual(rec.grab().crop(*Recorder.PREFIX_FIELD), prefix_before, "the typed name")
        self.assert_strips(rec.grab(), 12)

        self.assertEqual(home.read_settings(), expected)
        with open(home.settings_file(), "rb") as f:
            text = f.read()
        self.assertTrue(text.startswith(b'<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<vrSettings>\r\n'), text)
        self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), "every line ends in CR LF")

        rec.window.close()
        self.assertEqual(rec.app.wait_exit(EXIT_TIMEOUT), 0, rec.app.output())

        # Second run: the same card opens at the same rate, with its strips and the name.
        rec = self.start_recorder(CARDS, home=home)
        self.assertEqual(self.shown(rec), chosen, "device, rate and resolution shown after the restart")
        # The meters of the test pattern never hold still; the strips do.
        wait_until_stable(lambda: Recorder.strip_count(rec.grab()), settle=0.3, what="the restored strips")
        self.assert_strips(rec.grab(), 12)
        self.assertIs(Recorder.button_enabled(rec.grab(), Recorder.RECORD_BUTTON), False,
                      "Record before a channel is ticked")

        rec.tick([12])
        rec.record(1.0)
        take = os.path.join(recordings, NAME)
        self.assertEqual(os.listdir(take), [NAME + "12.wav"])
        result = check_recording([os.path.join(take, NAME + "12.wav")])
        self.assertEqual(result.status, 0, result.summary())
        self.assertEqual((result.files[0]["rate"], result.files[0]["bits"]), (96000, 24), result.summary())

        # The first save of a run writes that run's pairs only.
        self.save(rec)
        self.assertEqual(home.read_settings(), expected)

    def test_an_absolute_xdg_config_home_holds_the_settings_file(self):
        home = self.new_home()
        # In ~/.config, where the settings live when XDG_CONFIG_HOME is not set: values that
        # differ from the others in every pair, so whatever the window takes from it shows.
        decoy_file = home.write_settings([("prefixTB", "Decoy"), ("folderTB", home.file("decoy")),
                                          ("deviceAsioCombo", "1"), ("SRcombo", "44100"),
                                          ("bitsCombo", "16")])
        dot_config = home.file(".config")
        self.assertTrue(decoy_file.startswith(dot_config + os.sep), decoy_file)
        dot_config_before = tree(dot_config)

        home.env["XDG_CONFIG_HOME"] = home.file("xdg config")
        wanted = [("prefixTB", NAME), ("folderTB", home.file("xdg takes")), ("deviceAsioCombo", "2"),
                  ("SRcombo", "96000"), ("bitsCombo", "24")]
        own_file = home.write_settings(wanted)
        self.assertEqual(own_file, os.path.join(home.file("xdg config"), "Quillon Audioware",
                                                "Vorlan Recorder", "Settings.xml"))

        rec = self.start_recorder(CARDS, home=home)
        wait_until_stable(lambda: Recorder.strip_count(rec.grab()), settle=0.3, what="the restored strips")
        self.assert_strips(rec.grab(), 12)

        # A save writes what the window shows, and writes it where it read it.
        os.remove(own_file)
        self.save(rec)
        self.assertEqual(home.read_settings(), wanted)
        rec.window.close()
        self.assertEqual(rec.app.wait_exit(EXIT_TIMEOUT), 0, rec.app.output())

        self.assertEqual(tree(dot_config), dot_config_before, "files under ~/.config after a run and a save")


if __name__ == "__main__":
    unittest.main()
