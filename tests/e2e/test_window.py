"""The main window as a user meets it: title, icon, size and limits, panels, one instance,
closing, and the default recording folder made at start."""

import os
import unittest

from harness import APP_TITLE, E2ETestCase, Image, wait_until, wait_until_stable

# The application's artwork, embedded in the binary; the window's icon is made from it.
ICON_PNG = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                        "resources", "ico_new.png")

CLIENT_SIZE = (800, 550)
MIN_SIZE = (800, 550)
MAX_SIZE = (4000, 4000)

GROUND = "ff555555"
FOLDER_PANELS = "ff003366"
COUNTER = "ff636262"
CHANNELS = "ff182947"
INFO = "ff90906a"

# Pixels of the layout at 800 x 550, each clear of text, borders and child controls.
PANEL_PIXELS = [
    # what,                                         x,   y,   colour
    ("ground above the save button",                500,  15, GROUND),
    ("ground right of the counter",                 500, 135, GROUND),
    ("ground left of the channel area",               5, 300, GROUND),
    ("ground right of the channel area",            795, 300, GROUND),
    ("ground between channel area and info panel",  400, 450, GROUND),
    ("ground below the info panel",                   5, 545, GROUND),
    ("ground in the gap of the two folder panels",  215,  85, GROUND),
    ("prefix panel above its text box",             120,  72, FOLDER_PANELS),
    ("prefix panel below its label",                 30,  98, FOLDER_PANELS),
    ("path panel above the folder box",             400,  72, FOLDER_PANELS),
    ("path panel between folder box and button",    672,  85, FOLDER_PANELS),
    ("path panel right of the button",              783,  85, FOLDER_PANELS),
    ("counter, top row",                            290, 121, COUNTER),
    ("counter, bottom row",                         290, 148, COUNTER),
    ("channel container, right part",               770, 300, CHANNELS),
    ("channel container, top right",                700, 215, CHANNELS),
    ("info panel between its texts",                400, 515, INFO),
    ("info panel, bottom right",                    780, 535, INFO),
]


def icon_mismatches(argb, png):
    """Pixels of an icon's ARGB values that are not the PNG's. Opaque pixels come back
    exact and fully transparent ones as nothing at all. The framework keeps a colour
    multiplied by its opacity, in whole steps, and divides it back down for the window, so
    a partly transparent pixel's colour, multiplied by its opacity, is less than three
    steps of 255 away (a rounding, a truncation and the 256 the framework divides by)."""
    wrong = []
    for y in range(png.height):
        for x in range(png.width):
            got = argb[y * png.width + x]
            a, rgb = got >> 24, ((got >> 16) & 255, (got >> 8) & 255, got & 255)
            want_a, want_rgb = png.opacity(x, y), png.pixel(x, y)
            if want_a == 0:
                fine = got == 0
            elif want_a == 255:
                fine = (a, rgb) == (255, want_rgb)
            else:
                fine = a == want_a and all(abs(c - w) * a < 3 * 255 for c, w in zip(rgb, want_rgb))
            if not fine:
                wrong.append((x, y, "%08x" % got, "%02x%02x%02x%02x" % ((want_a,) + want_rgb)))
    return wrong


def colour_mismatches(image, pixels):
    """Solid opaque fills render exactly, so colours are compared exactly."""
    return [(what, x, y, want, image.hex(x, y)) for what, x, y, want in pixels
            if image.hex(x, y) != want]


class MainWindow(E2ETestCase):

    def test_title_is_exact_and_client_area_is_800_by_550(self):
        app = self.start_app()
        window = app.main_window(CLIENT_SIZE)

        self.assertEqual(window.title(), APP_TITLE)
        self.assertEqual(self.x.windows_titled(APP_TITLE), [window])
        self.assertEqual(window.geometry().size, CLIENT_SIZE)

    def test_window_carries_the_application_icon(self):
        png = Image.from_file(ICON_PNG)
        app = self.start_app()
        window = app.main_window(CLIENT_SIZE)

        # Written before the window is mapped, so the window manager has it from the start.
        icons = window.icons()
        self.assertEqual([(w, h) for w, h, _ in icons], [(png.width, png.height)], "_NET_WM_ICON sizes")
        wrong = icon_mismatches(icons[0][2], png)
        self.assertEqual(wrong[:10], [], "%d of %d icon pixels (x, y, ARGB, PNG's ARGB) differ"
                         % (len(wrong), png.width * png.height))

    def test_size_limits_are_published_and_kept(self):
        app = self.start_app()
        window = app.main_window(CLIENT_SIZE)

        # The limits may be published a moment after the window is shown.
        try:
            wait_until(lambda: window.size_hints()["min"], timeout=5, what="WM_NORMAL_HINTS limits")
        except AssertionError:
            pass
        hints = window.size_hints()
        self.assertEqual(hints["min"], MIN_SIZE, "WM_NORMAL_HINTS minimum size")
        self.assertEqual(hints["max"], MAX_SIZE, "WM_NORMAL_HINTS maximum size")

        # A size inside the limits is taken, so the refusal below is the limits' doing.
        window.resize(1000, 700)
        window.wait_for_size((1000, 700))

        window.resize(600, 400)
        width, height = wait_until_stable(lambda: window.geometry().size, settle=1.0,
                                          what="the size after asking for 600 x 400")
        self.assertGreaterEqual(width, MIN_SIZE[0])
        self.assertGreaterEqual(height, MIN_SIZE[1])

    def test_panels_show_their_colours_at_their_places(self):
        app = self.start_app()
        window = app.main_window(CLIENT_SIZE)

        # The first frames may still be on their way: poll until the picture is complete.
        shots = []

        def painted():
            shots.append(self.screenshot(window, "panels"))
            return not colour_mismatches(shots[-1], PANEL_PIXELS)
        try:
            wait_until(painted, timeout=10, interval=0.3, what="the panels to be painted")
        except AssertionError:
            pass
        wrong = colour_mismatches(shots[-1], PANEL_PIXELS)
        self.assertEqual(wrong, [], "pixels (what, x, y, expected, actual) with the wrong colour")

    def test_second_start_opens_no_second_window_and_exits(self):
        first = self.start_app()
        window = first.main_window(CLIENT_SIZE)

        second = self.start_app(home=first.home, expect_lock_free=False)
        seen = set()

        def second_ended():
            seen.update(self.x.windows_titled(APP_TITLE))
            return second.proc.poll() is not None
        wait_until(second_ended, timeout=10, what="the second start to exit")

        self.assertEqual(second.proc.returncode, 0, second.output())
        self.assertEqual(seen, {window}, "windows titled %r seen while the second start ran"
                         % APP_TITLE)
        self.assertTrue(first.running(), "the first instance ended")
        self.assertEqual(self.x.windows_titled(APP_TITLE), [window])

    def test_closing_through_the_window_manager_ends_the_process_cleanly(self):
        app = self.start_app()
        window = app.main_window(CLIENT_SIZE)

        window.close()

        self.assertEqual(app.wait_exit(timeout=10), 0, app.output())
        self.assertEqual(self.x.windows_titled(APP_TITLE), [])

    def test_default_recording_folder_is_made_in_the_documents_folder(self):
        # JUCE takes the documents folder from ~/.config/user-dirs.dirs, else ~/Documents.
        cases = [
            # user-dirs.dirs line,                  documents folder, folder that stays absent
            (None,                                  "Documents",      None),
            ('XDG_DOCUMENTS_DIR="$HOME/Papers"\n',  "Papers",         "Documents"),
        ]
        for user_dirs, documents, absent in cases:
            with self.subTest(documents=documents):
                home = self.new_home()
                if user_dirs is not None:
                    home.write(".config/user-dirs.dirs", user_dirs)
                    os.makedirs(home.file(documents))
                app = self.start_app(home=home)
                app.main_window(CLIENT_SIZE)

                folder = home.file(documents, "Quillon Audioware", "Vorlan Recorder")
                self.assertTrue(os.path.isdir(folder), folder + " is missing")
                if absent is not None:
                    self.assertFalse(os.path.exists(home.file(absent)),
                                     home.file(absent) + " was made")
                app.stop()  # done with this HOME; the next case has its own


if __name__ == "__main__":
    unittest.main()
