"""The base of the end-to-end tests."""

import os
import unittest

from .app import App, Home, binary_path
from .card import vcard_asoundrc
from .processes import make_temp_folder, remove_temp_folder
from .recorder import Recorder
from .xserver import XServer

class E2ETestCase(unittest.TestCase):
    """One X server per test class, one HOME and application run per test."""

    x = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        binary_path()  # fail before starting anything
        cls.x = XServer()
        cls.addClassCleanup(cls.x.stop)
        cls.x.start()

    def new_home(self, asoundrc_text=None):
        home = Home(asoundrc_text)
        self.addCleanup(home.remove)
        return home

    def start_app(self, home=None, asoundrc_text=None, expect_lock_free=True, **kwargs):
        """Starts the application; it is ended when the test ends, whatever happens."""
        app = App(self.x, home or self.new_home(asoundrc_text), **kwargs)
        self.addCleanup(app.stop)
        return app.start(expect_lock_free=expect_lock_free)

    def start_recorder(self, cards, settings=None, home=None, extra_env=None):
        """Starts the application with the virtual cards (vcard.Card) in the HOME's
        ~/.asoundrc and, when given, a settings file of (key, value) pairs and more
        environment; returns a Recorder once the window is shown and the start-up's device
        set-up is done."""
        home = home or self.new_home()
        home.write(".asoundrc", vcard_asoundrc(cards))
        if settings is not None:
            home.write_settings(settings)
        app = self.start_app(home=home, extra_env=extra_env)
        rec = Recorder(app, app.main_window(Recorder.SIZE, timeout=30))
        rec.sync(timeout=30)
        return rec

    def screenshot(self, window, name="window"):
        """A screenshot kept in the test's artefact folder (VR_E2E_KEEP) or a temp folder."""
        folder = os.environ.get("VR_E2E_KEEP")
        if folder:
            os.makedirs(folder, exist_ok=True)
        else:
            folder = make_temp_folder("vr-e2e-shot-")
            self.addCleanup(remove_temp_folder, folder)
        return window.screenshot(os.path.join(folder, "%s.%s.png" % (self.id(), name)))
