"""Device set-up as a user meets it: the list of input devices, picking one with the mouse,
the channel strips it brings, the sample-rate list, ticking channels and Select all, and a
device that refuses to open and says so."""

import os
import unittest

from harness import APP_TITLE, E2ETestCase, Recorder, vcard_module, wait_until, wait_until_stable

Card = vcard_module().Card

DEFAULT_RATES = [44100, 48000, 88200, 96000, 176400, 192000]  # a card that names none offers these

# Listed in this order; the hyphen in a name must survive the "ALSA - name" split. With no
# rate asked for, a device opens at the lowest rate it offers from 44100 up.
# Their signal is a steady sine near -7 dB, so a meter's picture holds still: the low
# segments lit, the top ones not (the test pattern sweeps the whole range).
LEVEL = [0.45]
CARDS = [
    # card,                                                                       rate opened
    (Card("vr_two", "Vorlan Two", channels=2, rates=[48000, 96000],
          signal="sine", levels=LEVEL),                                                48000),
    (Card("vr_twelve", "Vorlan Twelve", channels=12, signal="sine", levels=LEVEL),     44100),
    (Card("vr_wide", "Vorlan Thirty-Two", channels=32, rates=[44100, 48000, 96000],
          signal="sine", levels=LEVEL),                                                44100),
]
TWO, TWELVE, WIDE, REFUSING, REFUSING_LONG = range(5)  # places in the list, the refusing cards last
NOT_OPENED = "Device not opened"

# Scroll offset of the channel viewport when scrolled to its end with 32 strips.
WIDE_SCROLL_END = 32 * Recorder.STRIP_WIDTH - Recorder.CHANNEL_VIEWPORT[2]


class DeviceSetup(E2ETestCase):

    def start_with_cards(self):
        # The last cards are listed but gone: opening them fails while their unplug file exists.
        # Their names differ in length only, so their boxes differ in size only by the name.
        home = self.new_home()
        gone = home.write("unplugged", "")
        refusing = [Card("vr_refusing", "Vorlan Refusing", channels=4, unplug_file=gone),
                    Card("vr_refusing_long", "Vorlan Refusing, a far longer name of an interface",
                         channels=4, unplug_file=gone)]
        return self.start_recorder([card for card, _ in CARDS] + refusing, home=home)

    @staticmethod
    def grab_lit(rec, channels):
        """A picture once every visible meter shows the card's signal: a new device's first
        blocks, and the meters' rise, come after its set-up has ended."""
        visible = min(channels, Recorder.VISIBLE_STRIPS)

        def lit():
            image = rec.grab()
            return image if all(Recorder.meter_segment(image, ch, 2) == Recorder.METER_GREEN
                                for ch in range(1, visible + 1)) else None
        return wait_until(lit, what="the meters of %d channels to show the signal" % visible)

    def assert_strips(self, image, channels):
        """One unticked, numbered tile and one lit meter per input; nothing after the last."""
        visible = min(channels, Recorder.VISIBLE_STRIPS)
        self.assertEqual(Recorder.strip_count(image), visible, "tiles shown")
        for ch in range(1, visible + 1):
            self.assertEqual(Recorder.tile(image, ch), "unticked", "tile of channel %d" % ch)
            self.assertTrue(Recorder.tile_has_number(image, ch), "number of channel %d" % ch)
            # The signal sits near -7 dB: the low segments are lit, the top ones not.
            self.assertEqual(Recorder.meter_segment(image, ch, 2), Recorder.METER_GREEN,
                             "meter of channel %d, second segment" % ch)
            self.assertEqual(Recorder.meter_segment(image, ch, 24), Recorder.METER_BACKGROUND,
                             "meter of channel %d, top segment" % ch)
        if channels < Recorder.VISIBLE_STRIPS:
            self.assertEqual(Recorder.tile(image, channels + 1), Recorder.CHANNEL_FILL,
                             "after the last channel")
        self.assertEqual(Recorder.has_scroll_bar(image),
                         channels * Recorder.STRIP_WIDTH > Recorder.CHANNEL_VIEWPORT[2],
                         "horizontal scroll bar of the channel area")

    def saved_selection(self, rec):
        """Saves the global settings with the button and reads back the device and rate IDs
        it stored: the selections the two combo boxes show."""
        rec.click_save()
        alert = rec.app.wait_for_alert("Settings saved.")
        rec.app.press_default_button(alert)
        alert.wait_gone()
        saved = dict(rec.app.home.read_settings()[-5:])
        return saved.get("deviceAsioCombo"), saved.get("SRcombo")

    # --------------------------------------------------------------------------

    def test_first_start_selects_no_device_and_record_does_nothing(self):
        rec = self.start_with_cards()
        image = rec.grab()

        self.assertTrue(Recorder.combo_is_empty(image, Recorder.DEVICE_COMBO), "device shown")
        self.assertTrue(Recorder.combo_is_empty(image, Recorder.RATE_COMBO), "rate shown")
        self.assertEqual(Recorder.strip_count(image), 0, "channel tiles")
        self.assertEqual(Recorder.tile(image, 1), Recorder.CHANNEL_FILL)
        self.assertIs(Recorder.button_enabled(image, Recorder.RECORD_BUTTON), False, "Record")
        self.assertIs(Recorder.button_enabled(image, Recorder.STOP_BUTTON), False, "Stop")

        folder = rec.app.home.file("Documents", "Quillon Audioware", "Vorlan Recorder")
        before = sorted(os.listdir(folder))
        rec.click_record()
        after = wait_until_stable(lambda: (len(rec.app.other_windows()), sorted(os.listdir(folder))),
                                  settle=1.0, what="the effect of clicking Record")
        self.assertEqual(after, (0, before), "(message boxes, recording folder) after Record")
        image = rec.grab()
        self.assertIs(Recorder.button_enabled(image, Recorder.RECORD_BUTTON), False, "Record")
        self.assertIs(Recorder.button_enabled(image, Recorder.STOP_BUTTON), False, "Stop")

    def test_each_card_opens_with_one_strip_per_input_and_its_rates(self):
        rec = self.start_with_cards()

        for index, (card, rate) in enumerate(CARDS):
            rates = list(card.rates) or DEFAULT_RATES
            with self.subTest(card=card.name):
                self.assertEqual(rec.pick_device(index), len(CARDS) + 2, "items in the device list")
                image = self.grab_lit(rec, card.channels)
                self.assertFalse(Recorder.combo_is_empty(image, Recorder.DEVICE_COMBO))
                self.assertFalse(Recorder.combo_is_empty(image, Recorder.RATE_COMBO))
                self.assert_strips(image, card.channels)
                self.assertIs(Recorder.button_enabled(image, Recorder.RECORD_BUTTON), False,
                              "Record with nothing ticked")

                # Saved IDs are the device's place in the list and the rate shown, in Hz.
                self.assertEqual(self.saved_selection(rec), (str(index + 1), str(rate)))

                # Picking the rate already shown keeps the device as it is.
                shown = rec.app.choose_from_combo(rec.window, Recorder.RATE_COMBO, rates.index(rate))
                self.assertEqual(shown, len(rates), "items in the sample-rate list")
                rec.sync()
                self.assert_strips(self.grab_lit(rec, card.channels), card.channels)
                self.assertEqual(self.saved_selection(rec), (str(index + 1), str(rate)))

    def test_ticks_select_all_and_a_new_card_starts_unticked(self):
        rec = self.start_with_cards()
        rec.pick_device(TWELVE)

        def state():
            image = rec.grab()
            return ([Recorder.tile(image, ch) for ch in range(1, 13)],
                    Recorder.button_enabled(image, Recorder.RECORD_BUTTON))

        def expect(ticked, record, what):
            want = (["ticked" if ch in ticked else "unticked" for ch in range(1, 13)], record)
            got = wait_until_stable(state, settle=0.3, what=what)
            self.assertEqual(got, want, what + ": (tiles, Record enabled)")

        expect(set(), False, "after opening")
        rec.click_channel(1)
        rec.click_channel(12)
        expect({1, 12}, True, "after clicking 1 and 12")
        rec.click_channel(1)
        expect({12}, True, "after clicking 1 again")
        rec.click_channel(12)
        expect(set(), False, "after clicking 12 again")

        rec.click_select_all()
        expect(set(range(1, 13)), True, "after Select all")
        self.assertEqual(Recorder.select_all_tile(rec.grab()), "ticked")
        rec.click_select_all()
        expect(set(), False, "after Select all again")
        rec.click_select_all()
        rec.click_channel(5)
        expect(set(range(1, 13)) - {5}, True, "after Select all and clicking 5")

        # The strips of another card are new: none ticked, whatever Select all shows.
        rec.pick_device(TWO)
        image = self.grab_lit(rec, 2)
        self.assert_strips(image, 2)
        self.assertIs(Recorder.button_enabled(image, Recorder.RECORD_BUTTON), False)

        rec.pick_device(WIDE)
        image = self.grab_lit(rec, 32)
        self.assert_strips(image, 32)
        if Recorder.select_all_tile(image) == "ticked":
            rec.click_select_all()  # kept from before: unticks, so the next click ticks all
        rec.click_select_all()
        image = wait_until_stable(lambda: rec.grab(), settle=0.3, what="the ticks")
        self.assertEqual([Recorder.tile(image, ch) for ch in range(1, Recorder.VISIBLE_STRIPS + 1)],
                         ["ticked"] * Recorder.VISIBLE_STRIPS)
        self.assertIs(Recorder.button_enabled(image, Recorder.RECORD_BUTTON), True)

        # The last strips come into view by dragging the scroll bar's thumb to the end.
        bar_y = Recorder.CHANNEL_VIEWPORT[1] + Recorder.CHANNEL_VIEWPORT[3] - 5
        rec.window.drag((60, bar_y), (Recorder.CHANNEL_VIEWPORT[2] + 5, bar_y))
        image = wait_until_stable(lambda: rec.grab(), settle=0.3, what="the scrolled strips")
        for ch in (31, 32):
            self.assertEqual(Recorder.tile(image, ch, scroll=WIDE_SCROLL_END), "ticked",
                             "tile %d scrolled into view" % ch)
            self.assertTrue(Recorder.tile_has_number(image, ch, scroll=WIDE_SCROLL_END))

        rec.pick_device(TWELVE)
        image = self.grab_lit(rec, 12)
        self.assert_strips(image, 12)
        self.assertIs(Recorder.button_enabled(image, Recorder.RECORD_BUTTON), False)

    def test_a_card_that_cannot_be_opened_says_so_and_shows_no_device(self):
        rec = self.start_with_cards()
        sizes = {}

        # Refused first with nothing open before, then after a working card, then by a longer name.
        for before, refusing in ((None, REFUSING), (TWELVE, REFUSING), (None, REFUSING_LONG)):
            with self.subTest(opened_before=before, refusing=refusing):
                if before is not None:
                    rec.pick_device(before)
                    self.assertEqual(Recorder.strip_count(rec.grab()), 12)
                # Not pick_device: the list shows the refused name only until the set-up ends.
                rec.app.choose_from_combo(rec.window, Recorder.DEVICE_COMBO, refusing)
                box = rec.app.wait_for_alert(NOT_OPENED, timeout=60)
                self.assertEqual(rec.app.other_windows(), [box], "one box")
                geometry = box.geometry()
                sizes[refusing] = (geometry.width, geometry.height)
                rec.app.press_default_button(box)
                box.wait_gone()

                boxes = wait_until_stable(lambda: [w.title() for w in rec.app.other_windows()],
                                          settle=1.0, what="message boxes after the first")
                self.assertEqual(boxes, [], "message boxes after the first was dismissed")
                rec.sync()
                image = rec.grab()
                self.assertTrue(Recorder.combo_is_empty(image, Recorder.DEVICE_COMBO), "device shown")
                self.assertTrue(Recorder.combo_is_empty(image, Recorder.RATE_COMBO), "rate shown")
                self.assertEqual(Recorder.strip_count(image), 0, "channel tiles")
                self.assertEqual(Recorder.tile(image, 1), Recorder.CHANNEL_FILL)
                self.assertIs(Recorder.button_enabled(image, Recorder.RECORD_BUTTON), False)

        # The box names the device: the longer name makes a larger box.
        self.assertGreater(sizes[REFUSING_LONG][0] * sizes[REFUSING_LONG][1],
                           sizes[REFUSING][0] * sizes[REFUSING][1], "box sizes (width, height): %r" % sizes)

        rec.pick_device(TWO)
        self.assert_strips(self.grab_lit(rec, 2), 2)
        self.assertEqual(self.x.windows_titled(APP_TITLE), [rec.window])

if __name__ == "__main__":
    unittest.main()
