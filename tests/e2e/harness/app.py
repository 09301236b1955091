"""The application binary: a run of it on an XServer, in a throw-away HOME with its settings."""

import fcntl
import os
import shutil
import struct
import subprocess
import tempfile

from .processes import (DEFAULT_TIMEOUT, WaitTimeout, end_group, make_temp_folder, process_threads,
                        remove_temp_folder, spawn, tail, wait_until, wait_until_stable)
from .windows import Window

APP_TITLE = "Vorlan Recorder 1.1 (Quillon Audioware)"
APP_NAME = "Vorlan Recorder"

# The application's single-instance lock: one per user, in the user's XDG_RUNTIME_DIR (each
# Home has its own), holding the holder's pid as text.
LOCK_NAME = "vorlan-recorder.lock"

# The framework's pop-up menus (a combo box's list) are top-level windows of this name,
# with their items inside a border of this many pixels.
MENU_TITLE = "menu"
MENU_BORDER = 2


def lock_holder(path):
    """Pid of the process holding the single-instance lock at path (-1 when it does not say),
    or None when nobody holds it. Asks without taking the lock, so a start is never refused
    because of the question."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return None  # no lock file, or none can be there: nothing holds it
    try:
        # The application takes an open-file-description lock; the query names no pid for it.
        query = struct.pack("@hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        l_type = struct.unpack("@hhqqi4x", fcntl.fcntl(fd, fcntl.F_OFD_GETLK, query))[0]
        if l_type == fcntl.F_UNLCK:
            return None
        text = os.read(fd, 32).decode("ascii", "replace").strip()
        return int(text) if text.isdigit() else -1
    finally:
        os.close(fd)


def _xml_attribute(text):
    escaped = (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
               .replace('"', "&quot;"))
    return '"%s"' % escaped


class Home:
    """A throw-away HOME with its own XDG folders, among them a runtime folder (mode 0700,
    like a login session's): the single-instance lock lives there, so applications in two
    Homes count as two users' and do not stop each other."""

    def __init__(self, asoundrc_text=None):
        self.path = make_temp_folder("vr-e2e-home-")
        self.runtime = os.path.join(self.path, ".runtime")
        os.mkdir(self.runtime, 0o700)
        self.env = {
            "HOME": self.path,
            "XDG_CONFIG_HOME": os.path.join(self.path, ".config"),
            "XDG_DATA_HOME": os.path.join(self.path, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.path, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.path, ".local", "state"),
            "XDG_RUNTIME_DIR": self.runtime,
        }
        if asoundrc_text is not None:
            self.write(".asoundrc", asoundrc_text)

    def file(self, *parts):
        return os.path.join(self.path, *parts)

    def write(self, relative_path, text):
        path = self.file(relative_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def settings_file(self):
        """Where the application keeps its settings in this HOME."""
        return os.path.join(self.env["XDG_CONFIG_HOME"], "Quillon Audioware", APP_NAME, "Settings.xml")

    def write_settings(self, pairs):
        """Writes the settings file as the application's save does, with (key, value) pairs
        such as ("folderTB", path), ("deviceAsioCombo", "2"), ("SRcombo", "48000"),
        ("bitsCombo", "24"), ("prefixTB", "Track"); the application reads it at start."""
        lines = ['<?xml version="1.0" encoding="UTF-8"?>', "", "<vrSettings>"]
        for i, (key, value) in enumerate(pairs):
            lines.append('  <SETTING ID="%d" Obj=%s Value=%s/>' % (i, _xml_attribute(key),
                                                                  _xml_attribute(str(value))))
        lines.append("</vrSettings>")
        path = self.settings_file()
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")
        return path

    def read_settings(self):
        """The (key, value) pairs of the settings file, in file order; [] when there is none."""
        import xml.etree.ElementTree as ElementTree
        try:
            root = ElementTree.parse(self.settings_file()).getroot()
        except (OSError, ElementTree.ParseError):
            return []
        return [(e.get("Obj"), e.get("Value")) for e in root if e.tag.upper() == "SETTING"]

    def remove(self):
        remove_temp_folder(self.path)


def binary_path():
    path = os.environ.get("VR_BINARY")
    if not path:
        raise RuntimeError("VR_BINARY is not set: point it at the built VorlanRecorder binary")
    if not os.access(path, os.X_OK):
        raise RuntimeError("VR_BINARY=%s is not an executable file" % path)
    return path


def menu_item_count(menu, item_height):
    """How many items a pop-up menu shows, from its height."""
    return (menu.geometry().height - 2 * MENU_BORDER) // item_height


class App:
    """One run of the application binary on an XServer, in a Home."""

    def __init__(self, server, home, binary=None, extra_env=None):
        self.server, self.home = server, home
        self.binary = binary or binary_path()
        self.extra_env = dict(extra_env or {})
        runtime = self.extra_env.get("XDG_RUNTIME_DIR", home.env["XDG_RUNTIME_DIR"])
        self.lock_file = os.path.join(runtime, LOCK_NAME)
        self.proc = None
        self.log_path = None
        self._window = None

    def start(self, expect_lock_free=True, lock_timeout=DEFAULT_TIMEOUT):
        """Starts the binary; by default first waits until no other instance holds this
        HOME's single-instance lock (a lingering one would make this start a no-op)."""
        if expect_lock_free:
            try:
                wait_until(lambda: lock_holder(self.lock_file) is None, lock_timeout,
                           what="the single-instance lock %s to be free" % self.lock_file)
            except WaitTimeout as e:
                raise RuntimeError("%s: process %s still holds it (another instance runs in this "
                                   "HOME)" % (e, lock_holder(self.lock_file))) from None
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
        for name in ("LD_LIBRARY_PATH",):
            if name in os.environ:
                env[name] = os.environ[name]
        env.update(self.home.env)
        env["DISPLAY"] = self.server.display
        env.update(self.extra_env)
        fd, self.log_path = tempfile.mkstemp(prefix="app-", suffix=".log", dir=self.home.path)
        os.close(fd)
        self.proc = spawn([self.binary], env=env, log_path=self.log_path, cwd=self.home.path)
        return self

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def output(self):
        return tail(self.log_path, 60) if self.log_path else ""

    def check_alive(self):
        if not self.running():
            raise AssertionError("the application exited (code %s) while a window was awaited; "
                                 "lock held by %s; its output:\n%s"
                                 % (self.proc.returncode, lock_holder(self.lock_file), self.output()))

    def wait_for_window(self, title=APP_TITLE, timeout=DEFAULT_TIMEOUT):
        """A viewable window of this process titled exactly title."""
        return self.server.wait_for_window(title, pid=self.pid, timeout=timeout, alive=self.check_alive)

    def main_window(self, size=None, timeout=DEFAULT_TIMEOUT):
        """The main window, once it is shown and has its real size (or the given one)."""
        if self._window is None or not self._window.exists():
            self._window = self.wait_for_window(APP_TITLE, timeout)
        self._window.wait_for_size(size, timeout)
        return self._window

    def wait_for_alert(self, title, timeout=DEFAULT_TIMEOUT):
        """A message box of this process: the framework draws it as a top-level window titled
        title. Its text is drawn, not exposed; read it from a screenshot. Press its default
        button with press_default_button(), or click its button by position."""
        return self.wait_for_window(title, timeout)

    @staticmethod
    def press_default_button(alert):
        alert.key("Return")

    @staticmethod
    def click_only_button(alert):
        """Clicks the button of a one-button message box: centred, near its bottom edge."""
        size = alert.geometry()
        alert.click(size.width // 2, size.height - 35)

    @staticmethod
    def press_cancel_button(alert):
        """Escape: the second button of a two-button box ("No", "Cancel")."""
        alert.key("Escape")

    def windows(self):
        """Every viewable top-level window of this process: the main window, message boxes,
        open pop-up menus."""
        found = self.server.tool(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)],
                                 check=False).split()
        return [w for w in (Window(self.server, int(i)) for i in found) if w.viewable()]

    def other_windows(self):
        """Viewable windows of this process other than the main window and pop-up menus:
        the message boxes that are open, whatever their titles."""
        return [w for w in self.windows() if w.title() not in (APP_TITLE, MENU_TITLE)]

    def wait_for_any_alert(self, timeout=DEFAULT_TIMEOUT):
        """The first message box to show, whatever its title."""
        def find():
            self.check_alive()
            return next(iter(self.other_windows()), None)
        return wait_until(find, timeout, what="a message box")

    def wait_for_menu(self, timeout=DEFAULT_TIMEOUT):
        """The open pop-up menu of this process, once it has its final size."""
        menu = self.wait_for_window(MENU_TITLE, timeout)
        menu.wait_for_size(timeout=timeout)
        return menu

    def choose_from_combo(self, window, combo, index):
        """Opens the combo box at combo = (x, y, width, height) in window with a click and
        clicks its item number index (from 0) in the list that drops down.

        Returns the number of items the list showed. The framework draws a combo box's
        items as tall as the box minus 2, inside a 2-pixel border."""
        x, y, width, height = combo
        window.click(x + width // 2, y + height // 2)
        menu = self.wait_for_menu()
        count = menu_item_count(menu, height - 2)
        if not 0 <= index < count:
            raise IndexError("item %d of a list of %d" % (index, count))
        item_y = MENU_BORDER + (height - 2) * index + (height - 2) // 2
        origin, frame = window.geometry(), menu.geometry()
        point = (frame.x - origin.x + frame.width // 2, frame.y - origin.y + item_y)
        # Over the item first: the menu picks what is under the pointer when the button goes up.
        window.move_pointer(*point)
        wait_until_stable(lambda: menu.grab(0, item_y - 2, frame.width, 4, park_pointer=False),
                          settle=0.2, what="the highlight of item %d" % index)
        window.click(*point, activate=False)
        menu.wait_gone()
        return count

    def send_signal(self, sig):
        """Sends sig to the application process alone, as the system or a terminal would."""
        os.kill(self.pid, sig)

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """The exit code; negative when a signal ended the process."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout("the application did not exit within %.1f s\n%s"
                              % (timeout, self.describe())) from None

    def describe(self):
        """What the process and the desktop are doing: for the message of a test that waited
        in vain, so a failure seen once on another machine can be understood."""
        parts = ["its threads:\n" + process_threads(self.pid)]
        if shutil.which("gdb"):
            try:
                done = subprocess.run(["gdb", "-p", str(self.pid), "-batch", "-nx",
                                       "-ex", "thread apply all bt 30"], stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=60)
                stacks = [line[:160] for line in done.stdout.decode(errors="replace").splitlines()
                          if line.startswith(("Thread ", "#"))]
                parts.append("their stacks:\n" + "\n".join(stacks))
            except subprocess.TimeoutExpired:
                parts.append("gdb did not answer")
        if self._window is not None:
            parts.append("%r: exists %s, viewable %s" % (self._window, self._window.exists(),
                                                        self._window.viewable()))
        parts.append(self.server.describe())
        parts.append("its output:\n" + self.output())
        return "\n".join(parts)

    def stop(self):
        if self.proc is not None:
            end_group(self.proc)
