"""A private Xvfb with openbox on a free display, and the X tools run against it."""

import os
import select
import subprocess
import time

from .processes import (DEFAULT_TIMEOUT, TOOL_TIMEOUT, WaitTimeout, discard_temp_folder, end_group,
                        make_temp_folder, spawn, tail, wait_until)
from .windows import Window, grab_window, import_png

_OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy><center>yes</center></placement>
  <theme><name>Clearlooks</name><titleLayout>NLIMC</titleLayout></theme>
  <desktops><number>1</number></desktops>
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
  </keyboard>
  <mouse>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
    </context>
    <context name="BRCorner">
      <mousebind button="Left" action="Drag"><action name="Resize"/></mousebind>
    </context>
    <context name="Close">
      <mousebind button="Left" action="Click"><action name="Close"/></mousebind>
    </context>
  </mouse>
  <applications/>
</openbox_config>
"""


class XServer:
    """A private Xvfb with openbox on a free display; a context manager."""

    def __init__(self, width=1280, height=1024, depth=24):
        self.screen = (width, height, depth)
        self.folder = None
        self.display = None
        self.env = None
        self._xvfb = self._wm = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, attempts=3):
        for attempt in range(attempts):
            self.folder = make_temp_folder("vr-e2e-x-")
            try:
                self._start_xvfb()
                self._start_openbox()
                return
            except (RuntimeError, WaitTimeout):
                logs = self._logs()
                self.stop()
                if attempt + 1 == attempts:
                    raise RuntimeError("no X server after %d attempts:\n%s" % (attempts, logs))
            except BaseException:
                self.stop()
                raise

    def describe(self):
        """The window manager's state and the window it holds active, for a failure's message."""
        wm = "running" if self._wm is not None and self._wm.poll() is None else "gone"
        active = self.tool(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False).strip()
        return "window manager %s; %s\n%s" % (wm, active or "no active window", self._logs())

    def _logs(self):
        return "\n".join("%s:\n%s" % (name, tail(os.path.join(self.folder, name)))
                         for name in ("xvfb.log", "openbox.log"))

    def stop(self):
        for proc in (self._wm, self._xvfb):
            if proc is not None:
                end_group(proc)
        self._wm = self._xvfb = None
        if self.folder:
            discard_temp_folder(self.folder)
            self.folder = None

    def kill(self, sig):
        """Ends the X server itself with sig, as a logout or a lost remote session does, and
        waits until it has gone; its clients lose their connection."""
        self._xvfb.send_signal(sig)
        self._xvfb.wait(DEFAULT_TIMEOUT)

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        try:
            width, height, depth = self.screen
            self._xvfb = spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                "%dx%dx%d" % (width, height, depth), "-nolisten", "tcp"],
                               env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")},
                               log_path=os.path.join(self.folder, "xvfb.log"),
                               pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            number = self._read_display_number(read_end)
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.display = ":%d" % number
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.display,
                    "LC_ALL": "C.UTF-8", "HOME": self.folder}
        wait_until(lambda: self._tool_ok(["xdpyinfo"]), what="Xvfb on " + self.display)

    def _read_display_number(self, fd, timeout=DEFAULT_TIMEOUT):
        text, deadline = b"", time.monotonic() + timeout
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or self._xvfb.poll() is not None:
                raise RuntimeError("Xvfb did not start:\n" + tail(os.path.join(self.folder, "xvfb.log")))
            if select.select([fd], [], [], min(left, 0.2))[0]:
                chunk = os.read(fd, 64)
                if not chunk:
                    raise RuntimeError("Xvfb closed its display pipe:\n"
                                       + tail(os.path.join(self.folder, "xvfb.log")))
                text += chunk
        return int(text.strip())

    def _start_openbox(self):
        config = os.path.join(self.folder, "config")
        os.makedirs(os.path.join(config, "openbox"))
        rc = os.path.join(config, "openbox", "rc.xml")
        with open(rc, "w") as f:
            f.write(_OPENBOX_RC)
        env = dict(self.env, XDG_CONFIG_HOME=config, XDG_CONFIG_DIRS=config,
                   XDG_CACHE_HOME=os.path.join(self.folder, "cache"))
        self._wm = spawn(["openbox", "--config-file", rc, "--sm-disable"], env=env,
                         log_path=os.path.join(self.folder, "openbox.log"))
        wait_until(self._wm_ready, what="openbox on " + self.display)

    def _wm_ready(self):
        if self._wm.poll() is not None:
            raise RuntimeError("openbox exited:\n" + tail(os.path.join(self.folder, "openbox.log")))
        # Windows can be activated once the window manager lists what it supports.
        return ("window id #" in self.tool(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
                and "_NET_ACTIVE_WINDOW" in self.tool(["xprop", "-root", "_NET_SUPPORTED"], check=False))

    # --------------------------------------------------------------------------

    def tool(self, args, check=True, timeout=TOOL_TIMEOUT):
        """Runs an X client tool on this display and returns its standard output."""
        done = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)
        if check and done.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (" ".join(args), done.returncode,
                                                      done.stderr.decode(errors="replace").strip()))
        return done.stdout.decode("utf-8", "replace")

    def _tool_ok(self, args):
        return subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=TOOL_TIMEOUT).returncode == 0

    def windows_titled(self, title, pid=None):
        """Client windows whose title is exactly title (mapped or not)."""
        found = self.tool(["xdotool", "search", "--name", _ere_literal(title)], check=False).split()
        windows = [Window(self, int(w)) for w in found]
        return [w for w in windows if w.title() == title and (pid is None or w.pid() == pid)]

    def wait_for_window(self, title, pid=None, timeout=DEFAULT_TIMEOUT, alive=None):
        """The viewable window titled exactly title; alive() is polled to fail early."""
        def find():
            if alive is not None:
                alive()
            return next((w for w in self.windows_titled(title, pid) if w.viewable()), None)
        return wait_until(find, timeout, what="a window titled %r" % title)

    def pointer(self):
        fields = dict(f.split(":", 1) for f in self.tool(["xdotool", "getmouselocation"]).split())
        return int(fields["x"]), int(fields["y"])

    def move_pointer(self, x, y):
        """Moves the pointer to (x, y) on the screen and waits until it is there."""
        width, height, _ = self.screen
        if not (0 <= x < width and 0 <= y < height):
            raise ValueError("(%d, %d) is off the %d x %d screen" % (x, y, width, height))
        # xdotool's own --sync waits forever when the pointer is already in place.
        self.tool(["xdotool", "mousemove", str(x), str(y)])
        wait_until(lambda: self.pointer() == (x, y), what="the pointer at (%d, %d)" % (x, y))

    def key(self, *keys):
        """Presses keys (xdotool names, like "alt+F4") through XTEST, as a keyboard does."""
        self.tool(["xdotool", "key", "--delay", "30"] + list(keys))

    def screenshot(self, path):
        """The whole screen as a PNG at path; returns it as an Image."""
        return import_png(self, "root", path)

    def grab(self, window, x, y, width, height):
        """A rectangle of a window (an id) as an Image, read quickly; nothing is saved."""
        return grab_window(self.display, window, x, y, width, height)


def _ere_literal(text):
    return "^" + "".join("\\" + c if c in ".[]{}()*+?^$|\\" else c for c in text) + "$"
