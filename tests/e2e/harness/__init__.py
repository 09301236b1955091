"""Drives the real application under a private X server, as a person would.

Each test class gets its own Xvfb and openbox; each test gets its own HOME. Everything
started here ends with the test, also when it fails or is interrupted (see processes).

Only the Python standard library and the X command-line tools are used: Xvfb, openbox,
xdotool, xprop, xwininfo, xdpyinfo and ImageMagick's import. The virtual capture card
(tests/vcard) and its checker come from VR_VCARD_PLUGIN and VR_CHECKER.

The modules, one concern each:
  privileged the few steps that need root's rights (directly, or through sudo -n)
  processes  process groups, temporary folders, polling (wait_until, wait_until_stable)
  png        the PNG reader behind screenshots
  xserver    Xvfb and the window manager
  windows    top-level windows through xdotool, screenshots and quick grabs
  app        the application binary, its HOME, its settings file and its instance lock
  recorder   the main window's controls at 800 x 550
  card       the virtual card's ALSA configuration and the checker of recordings
  testcase   E2ETestCase, the tests' base class
"""

from .app import (APP_NAME, APP_TITLE, LOCK_NAME, MENU_BORDER, MENU_TITLE, App, Home, binary_path,
                  lock_holder, menu_item_count)
from .card import CheckResult, check_recording, vcard_asoundrc, vcard_module
from .png import Image
from .privileged import as_root, mount_tmpfs, refusal, set_immutable, unmount
from .processes import (DEFAULT_TIMEOUT, POLL_INTERVAL, TOOL_TIMEOUT, WaitTimeout, end_group,
                        make_temp_folder, process_threads, remove_temp_folder, spawn, wait_until,
                        wait_until_stable)
from .recorder import Recorder
from .testcase import E2ETestCase
from .windows import Geometry, Window
from .xserver import XServer

__all__ = [
    "APP_NAME", "APP_TITLE", "LOCK_NAME", "MENU_BORDER", "MENU_TITLE", "App", "Home", "binary_path",
    "lock_holder", "menu_item_count",
    "CheckResult", "check_recording", "vcard_asoundrc", "vcard_module",
    "Image",
    "as_root", "mount_tmpfs", "refusal", "set_immutable", "unmount",
    "DEFAULT_TIMEOUT", "POLL_INTERVAL", "TOOL_TIMEOUT", "WaitTimeout", "end_group", "make_temp_folder",
    "process_threads", "remove_temp_folder", "spawn", "wait_until", "wait_until_stable",
    "Recorder",
    "E2ETestCase",
    "Geometry", "Window",
    "XServer",
]
