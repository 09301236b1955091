"""The recorder's controls at 800 x 550: where they are, how they look, and acting on them."""

import itertools
import time

from .processes import DEFAULT_TIMEOUT, WaitTimeout, wait_until

class Recorder:
    """The main window seen as its controls: where they are at 800 x 550 and how they look.

    Colours are read from quick grabs with the pointer parked off the window (so no hover
    state shows): solid fills render exactly, so they are compared exactly."""

    SIZE = (800, 550)

    DEVICE_COMBO = (10, 40, 200, 20)
    RATE_COMBO = (220, 40, 100, 20)
    BITS_COMBO = (330, 40, 100, 20)
    SAVE_BUTTON = (440, 40, 150, 20)
    PREFIX_FIELD = (60, 75, 140, 20)       # inside the prefix panel of the folder viewport
    RECORD_BUTTON = (10, 120, 95, 30)
    STOP_BUTTON = (115, 120, 95, 30)
    COUNTER = (220, 120, 140, 30)
    CHANNEL_VIEWPORT = (10, 210, 780, 180)
    SELECT_ALL = (760, 395, 30, 20)

    STRIP_WIDTH = 40
    VISIBLE_STRIPS = 19                    # whole tiles in the 780-pixel viewport

    CHANNEL_FILL = "ff182947"
    BUTTON_ENABLED = "ff283338"
    BUTTON_FOCUSED = "ff213038"            # an enabled button with the keyboard focus (Record after a stop)
    BUTTON_DISABLED = "ff3e4346"
    BUTTON_HOVER = "ff333e42"              # an enabled button under the pointer
    METER_GREEN = "ff008000"
    METER_BACKGROUND = "ff000000"
    OVERLAY_BOX = "ff555555"               # dark grey box, drawn opaque over the dimmed window

    # Tile colours of a channel box: red when ticked, white when not, both at 60 % when disabled
    # (over the channel panel's fill).
    TILES = {"ffff0000": "ticked", "ffffffff": "unticked",
             "ffa1101c": "ticked, disabled", "ffa1a8b4": "unticked, disabled"}
    # The same for the Select-all box, which sits on the window's ground.
    SELECT_ALL_TILES = {"ffff0000": "ticked", "ffffffff": "unticked",
                        "ffba2222": "ticked, disabled", "ffbababa": "unticked, disabled"}

    def __init__(self, app, window):
        self.app, self.window = app, window

    # --- reading a picture -----------------------------------------------------

    def grab(self):
        return self.window.grab()

    @staticmethod
    def centre(rect):
        x, y, width, height = rect
        return x + width // 2, y + height // 2

    @classmethod
    def tile_point(cls, channel, scroll=0):
        """A pixel of channel's tile (1-based) clear of its number."""
        return cls.CHANNEL_VIEWPORT[0] + cls.STRIP_WIDTH * (channel - 1) - scroll + 7, 216

    @classmethod
    def tile(cls, image, channel, scroll=0):
        """"ticked", "unticked", "ticked, disabled", "unticked, disabled", or the colour found
        where the tile should be (the channel panel's fill when there is none)."""
        colour = image.hex(*cls.tile_point(channel, scroll))
        return cls.TILES.get(colour, colour)

    @classmethod
    def tile_has_number(cls, image, channel, scroll=0):
        """The channel number is drawn in black in the middle of its tile."""
        x = cls.CHANNEL_VIEWPORT[0] + cls.STRIP_WIDTH * (channel - 1) - scroll + 10
        middle = image.crop(x, 219, 20, 18)
        return any(sum(middle.pixel(i, j)) < 200 for i in range(middle.width)
                   for j in range(middle.height))

    @classmethod
    def strip_count(cls, image):
        """How many channel tiles the viewport shows, counted from the left."""
        n = 0
        while n < cls.VISIBLE_STRIPS and cls.tile(image, n + 1) in cls.TILES.values():
            n += 1
        return n

    @classmethod
    def meter_segment(cls, image, channel, segment):
        """The colour inside a meter segment (1 = the bottom one, 24 = the top one)."""
        x = cls.CHANNEL_VIEWPORT[0] + cls.STRIP_WIDTH * (channel - 1) + 20
        return image.hex(x, cls.CHANNEL_VIEWPORT[1] + 45 + 130 - 5 * segment + 2)

    @classmethod
    def has_scroll_bar(cls, image):
        """The channel viewport's horizontal scroll bar: its thumb, at the bottom edge,
        covers the gap between the first two meters."""
        x, y = cls.CHANNEL_VIEWPORT[:2]
        return image.hex(x + 40, y + 175) != cls.CHANNEL_FILL

    @classmethod
    def button_enabled(cls, image, rect):
        """True or False from the button's face; None when the face shows neither."""
        colour = image.hex(rect[0] + 10, rect[1] + 8)
        return {cls.BUTTON_ENABLED: True, cls.BUTTON_FOCUSED: True, cls.BUTTON_DISABLED: False}.get(colour)

    @classmethod
    def select_all_tile(cls, image):
        colour = image.hex(cls.SELECT_ALL[0] + 7, cls.SELECT_ALL[1] + 3)
        return cls.SELECT_ALL_TILES.get(colour, colour)

    @classmethod
    def combo_text(cls, image, rect):
        """The pixels of a combo box's text, to tell whether it changed."""
        x, y, width, height = rect
        return image.crop(x + 5, y + 4, width - 35, height - 8)

    @classmethod
    def combo_is_empty(cls, image, rect):
        """No text in the combo box."""
        return len(cls.combo_text(image, rect).colours()) == 1

    @classmethod
    def counter(cls, image):
        return image.crop(*cls.COUNTER)

    @classmethod
    def overlay(cls, image):
        """"shown" when the waiting overlay dims every corner of the picture, "hidden" when
        it dims none and its box is not there, else "partial: ..." naming what is dimmed.

        Only the corners count for "shown": where a message box has just closed, the window
        may still be black until the application has painted it again."""
        w, h = image.width, image.height
        corners = {"top left": (2, 2), "top right": (w - 3, 2), "bottom left": (2, h - 3),
                   "bottom right": (w - 3, h - 3)}
        dimmed = [name for name, (x, y) in corners.items() if max(image.pixel(x, y)) < 0x40]
        box = image.hex(w // 4 + 15, 360) == cls.OVERLAY_BOX
        if len(dimmed) == len(corners):
            return "shown"
        if not dimmed and not box:
            return "hidden"
        return "partial: %s dimmed in %d x %d" % (", ".join(dimmed) or "no corner", w, h)

    # --- acting ------------------------------------------------------------------

    def pick_device(self, index):
        """Opens the device list with the mouse and clicks item index (from 0), another
        device than the one shown; waits until the device set-up has run and returns how many
        items the list held."""
        before = self.combo_text(self.grab(), self.DEVICE_COMBO)
        count = self.app.choose_from_combo(self.window, self.DEVICE_COMBO, index)
        # The set-up runs after the box shows the new name and holds the message loop while it
        # opens the device; sync() gets through only after it.
        wait_until(lambda: self.combo_text(self.grab(), self.DEVICE_COMBO) != before, 30,
                   what="the device list to show item %d" % index)
        # A device that is slow to start or stop may hold the message loop for seconds.
        self.sync(timeout=60)
        return count

    def click_channel(self, channel, scroll=0):
        x, y = self.tile_point(channel, scroll)
        self.window.click(x + 13, y + 12)

    def click_select_all(self):
        self.window.click(*self.centre(self.SELECT_ALL))

    def click_record(self):
        self.window.click(*self.centre(self.RECORD_BUTTON))

    def click_stop(self):
        self.window.click(*self.centre(self.STOP_BUTTON))

    def click_save(self):
        self.window.click(*self.centre(self.SAVE_BUTTON))

    def sync(self, timeout=DEFAULT_TIMEOUT):
        """Waits until the application has handled what it was asked before: the Save button
        lights up under the pointer only once the message loop gets to the pointer's move.
        Not while a message box is open (the window then ignores the pointer)."""
        x, y, width, height = self.SAVE_BUTTON
        face = lambda: self.window.grab(x + 10, y + 5, 1, 1, park_pointer=False).hex(0, 0)
        # A pointer move that reaches the window while it is busy can come to nothing: the
        # pointer is moved again, a pixel aside, every few seconds until the time is up.
        deadline = time.monotonic() + timeout
        for attempt in itertools.count():
            self.window.move_pointer(x + width // 2 + attempt % 2, y + height // 2)
            try:
                wait_until(lambda: face() == self.BUTTON_HOVER,
                           max(0.1, min(5.0, deadline - time.monotonic())),
                           what="the application to handle the pointer")
                break
            except WaitTimeout:
                if time.monotonic() >= deadline:
                    raise WaitTimeout("timed out after %.1f s waiting for the application to "
                                      "handle the pointer" % timeout)
        self.window.server.move_pointer(0, 0)
        wait_until(lambda: face() == self.BUTTON_ENABLED, timeout,
                   what="the application to handle the pointer leaving")

    def wait_for(self, predicate, what, timeout=DEFAULT_TIMEOUT):
        """Polls quick grabs until predicate(image) is true; returns that image."""
        def check():
            image = self.grab()
            return image if predicate(image) else None
        return wait_until(check, timeout, what=what)

    def wait_until_recording(self, timeout=DEFAULT_TIMEOUT):
        return self.wait_for(lambda im: self.button_enabled(im, self.STOP_BUTTON) is True
                             and self.button_enabled(im, self.RECORD_BUTTON) is False,
                             "Stop enabled and Record disabled", timeout)

    def tick(self, channels):
        """Clicks the given channels' boxes (1-based) and waits until they show ticked."""
        for ch in channels:
            self.click_channel(ch)
        self.wait_for(lambda im: all(self.tile(im, ch) == "ticked" for ch in channels),
                      "channels %s to be ticked" % (list(channels),))

    def record(self, seconds):
        """Record, about seconds of recording, Stop, and the wait for the files to be
        finalised. Returns the time between the two clicks and the overlay states seen."""
        self.click_record()
        started = time.monotonic()
        self.wait_until_recording()
        time.sleep(max(0.0, seconds - (time.monotonic() - started)))
        return time.monotonic() - started, self.watch_overlay(self.click_stop)

    def watch_overlay(self, action=None, timeout=DEFAULT_TIMEOUT):
        """Runs action (if any), then polls at once until the waiting overlay is hidden and
        Record is enabled again.

        Returns the states seen ("shown", "partial: ...", "hidden"), each once, in order. The
        overlay may come and go before it is ever drawn when there is little to finalise."""
        seen = []
        if self.window.server.pointer() != (0, 0):
            self.window.server.move_pointer(0, 0)
        if action is not None:
            action()

        def idle():
            image = self.window.grab(park_pointer=False)
            state = self.overlay(image)
            if not seen or seen[-1] != state:
                seen.append(state)
            return state == "hidden" and self.button_enabled(image, self.RECORD_BUTTON) is True
        wait_until(idle, timeout, what="the overlay to hide and Record to be enabled",
                   interval=0.005)
        return seen
