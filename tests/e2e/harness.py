"""Drives the real application under a private X server, as a person would.

Each test class gets its own Xvfb and openbox; each test gets its own HOME.
Everything started here runs in its own process group and is killed on the
way out, also when a test fails, on Ctrl-C and on SIGTERM; the children also
get SIGKILL from the kernel should this process die without cleaning up.

Only the Python standard library and the X command-line tools are used:
Xvfb, openbox, xdotool, xprop, xwininfo, xdpyinfo and ImageMagick's import.
"""

import atexit
import ctypes
import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

APP_TITLE = "Vorlan Recorder 1.1 (Quillon Audioware)"
APP_NAME = "Vorlan Recorder"

# The framework's single-instance lock: one per machine, whatever the HOME.
LOCK_FILE = ("/var/tmp" if os.path.isdir("/var/tmp") else "/tmp") + "/juceAppLock_" + APP_NAME

DEFAULT_TIMEOUT = 20.0
POLL_INTERVAL = 0.05
TOOL_TIMEOUT = 15.0


# ==============================================================================
# Processes


_live = []  # every Popen started here whose process group may still exist

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_harness():
    # Runs in the child between fork and exec.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn(cmd, env, log_path, **kwargs):
    """Starts cmd in a process group of its own, output into log_path."""
    with open(log_path, "ab") as log:
        proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True,
                                preexec_fn=_die_with_harness, **kwargs)
    _live.append(proc)
    return proc


def end_group(proc, grace=3.0):
    """Asks the process group to end, then kills it; reaps the leader."""
    if proc.poll() is None:
        _signal_group(proc, signal.SIGTERM)
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    _signal_group(proc, signal.SIGKILL)  # stragglers of the group, if any
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        pass
    if proc in _live and proc.poll() is not None:
        _live.remove(proc)


def _signal_group(proc, sig):
    try:
        os.killpg(proc.pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


_temp_folders = []  # removed at exit if a cleanup did not get to them


def make_temp_folder(prefix):
    path = tempfile.mkdtemp(prefix=prefix)
    _temp_folders.append(path)
    return path


def remove_temp_folder(path):
    if os.environ.get("VR_E2E_KEEP"):
        print("kept", path)
    else:
        shutil.rmtree(path, ignore_errors=True)
    if path in _temp_folders:
        _temp_folders.remove(path)


def _end_everything():
    for proc in reversed(list(_live)):
        end_group(proc, grace=1.0)
    for path in list(_temp_folders):
        remove_temp_folder(path)


def _interrupt_on_sigterm(signum, frame):
    raise KeyboardInterrupt("SIGTERM")


atexit.register(_end_everything)
if signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
    signal.signal(signal.SIGTERM, _interrupt_on_sigterm)


class WaitTimeout(AssertionError):
    """A condition did not come true in time: the test fails, naming what it waited for."""


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, what="a condition", interval=POLL_INTERVAL):
    """Polls predicate until it returns something truthy, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise WaitTimeout("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def wait_until_stable(read, settle=0.5, timeout=DEFAULT_TIMEOUT, what="a value"):
    """Polls read() until it returns the same value for settle seconds; returns it.

    For outcomes that have no event of their own, such as a refused resize.
    """
    deadline = time.monotonic() + timeout
    value, since = read(), time.monotonic()
    while time.monotonic() - since < settle:
        if time.monotonic() >= deadline:
            raise WaitTimeout("timed out after %.1f s waiting for %s to settle (last %r)"
                               % (timeout, what, value))
        time.sleep(POLL_INTERVAL)
        now = read()
        if now != value:
            value, since = now, time.monotonic()
    return value


def lock_holder(path=LOCK_FILE):
    """Pid of the process holding the single-instance lock, or None."""
    try:
        fd = os.open(path, os.O_RDWR)
    except FileNotFoundError:
        return None
    try:
        query = struct.pack("@hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        l_type, _, _, _, pid = struct.unpack("@hhqqi4x", fcntl.fcntl(fd, fcntl.F_GETLK, query))
        return None if l_type == fcntl.F_UNLCK else pid
    finally:
        os.close(fd)


def _tail(path, lines=30):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return ""
    return "\n".join(text.splitlines()[-lines:])


# ==============================================================================
# PNG reading


class Image:
    """An RGB picture; pixel(x, y) gives (r, g, b)."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %d x %d" % (x, y, self.width, self.height))
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def hex(self, x, y):
        """The pixel as opaque AARRGGBB text, like "ff555555"."""
        return "ff%02x%02x%02x" % self.pixel(x, y)

    @classmethod
    def from_file(cls, path):
        with open(path, "rb") as f:
            return cls.from_png(f.read())

    @classmethod
    def from_png(cls, data):
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError("not a PNG")
        pos, idat, palette, header = 8, [], b"", None
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            pos += 12 + length
            if kind == b"IHDR":
                header = struct.unpack(">IIBBBBB", body)
            elif kind == b"PLTE":
                palette = body
            elif kind == b"IDAT":
                idat.append(body)
            elif kind == b"IEND":
                break
        width, height, depth, colour, _, _, interlace = header
        if interlace:
            raise ValueError("interlaced PNG not supported")
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
        bits = depth * channels
        step, stride = max(1, bits // 8), (width * bits + 7) // 8
        raw = zlib.decompress(b"".join(idat))
        out, prior = bytearray(), bytearray(stride)
        for y in range(height):
            at = y * (stride + 1)
            row = _unfilter(raw[at], bytearray(raw[at + 1:at + 1 + stride]), prior, step)
            out += _row_to_rgb(row, width, depth, colour, channels, palette)
            prior = row
        return cls(width, height, bytes(out))


def _unfilter(kind, row, prior, step):
    n = len(row)
    if kind == 1:
        for i in range(step, n):
            row[i] = (row[i] + row[i - step]) & 255
    elif kind == 2:
        for i in range(n):
            row[i] = (row[i] + prior[i]) & 255
    elif kind == 3:
        for i in range(n):
            left = row[i - step] if i >= step else 0
            row[i] = (row[i] + ((left + prior[i]) >> 1)) & 255
    elif kind == 4:
        for i in range(n):
            a = row[i - step] if i >= step else 0
            b, c = prior[i], (prior[i - step] if i >= step else 0)
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    return row


def _row_to_rgb(row, width, depth, colour, channels, palette):
    if depth == 16:
        samples = row[0::2]
    elif depth == 8:
        samples = row
    else:
        mask = (1 << depth) - 1
        samples = bytearray((row[(i * depth) // 8] >> (8 - depth - (i * depth) % 8)) & mask
                            for i in range(width))
    if colour == 3:
        return b"".join(palette[3 * s:3 * s + 3] for s in samples[:width])
    if colour in (0, 4):
        scale = 255 // ((1 << min(depth, 8)) - 1)
        return bytes(v * scale for s in samples[0:width * channels:channels] for v in (s, s, s))
    rgb = bytearray(3 * width)
    for c in range(3):
        rgb[c::3] = samples[c:width * channels:channels]
    return rgb


# ==============================================================================
# X server and window manager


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

    def _logs(self):
        return "\n".join("%s:\n%s" % (name, _tail(os.path.join(self.folder, name)))
                         for name in ("xvfb.log", "openbox.log"))

    def stop(self):
        for proc in (self._wm, self._xvfb):
            if proc is not None:
                end_group(proc)
        self._wm = self._xvfb = None
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            if self.folder in _temp_folders:
                _temp_folders.remove(self.folder)
            self.folder = None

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
                raise RuntimeError("Xvfb did not start:\n" + _tail(os.path.join(self.folder, "xvfb.log")))
            if select.select([fd], [], [], min(left, 0.2))[0]:
                chunk = os.read(fd, 64)
                if not chunk:
                    raise RuntimeError("Xvfb closed its display pipe:\n"
                                       + _tail(os.path.join(self.folder, "xvfb.log")))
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
            raise RuntimeError("openbox exited:\n" + _tail(os.path.join(self.folder, "openbox.log")))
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
        return _import_png(self, "root", path)


def _ere_literal(text):
    return "^" + "".join("\\" + c if c in ".[]{}()*+?^$|\\" else c for c in text) + "$"


def _import_png(x, window, path):
    # Unfiltered rows keep the pure-Python PNG decoding quick.
    x.tool(["import", "-silent", "-window", str(window), "-define", "png:compression-filter=0",
            "-define", "png:compression-level=1", "-depth", "8", "PNG24:" + path])
    return Image.from_file(path)


# ==============================================================================
# Windows


class Geometry(tuple):
    """(x, y, width, height) of a window's client area on the screen, and whether it shows."""

    def __new__(cls, x, y, width, height, viewable):
        self = super().__new__(cls, (x, y, width, height))
        self.viewable = viewable
        return self

    x = property(lambda self: self[0])
    y = property(lambda self: self[1])
    width = property(lambda self: self[2])
    height = property(lambda self: self[3])
    size = property(lambda self: (self[2], self[3]))


class Window:
    """A top-level client window; coordinates given to it are client-area relative."""

    def __init__(self, server, wid):
        self.server, self.id = server, wid

    def __repr__(self):
        return "Window(0x%x)" % self.id

    def __eq__(self, other):
        return isinstance(other, Window) and other.id == self.id

    def __hash__(self):
        return self.id

    def _prop(self, name):
        out = self.server.tool(["xprop", "-id", str(self.id), "-notype", name], check=False)
        return out if out.startswith(name) and "not found" not in out and "no such" not in out else None

    def title(self):
        for name in ("_NET_WM_NAME", "WM_NAME"):
            line = self._prop(name)
            if line and "=" in line:
                return _unquote(line.split("=", 1)[1].strip())
        return None

    def pid(self):
        line = self._prop("_NET_WM_PID")
        return int(line.split("=", 1)[1]) if line and "=" in line else None

    def viewable(self):
        """Mapped and shown; False also for a window that has gone."""
        try:
            return self.geometry().viewable
        except RuntimeError:
            return False

    def exists(self):
        return self.server._tool_ok(["xwininfo", "-id", str(self.id)])

    def geometry(self):
        out = self.server.tool(["xwininfo", "-id", str(self.id)])
        fields = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
        num = lambda key: int(fields[key].strip())
        return Geometry(num("Absolute upper-left X"), num("Absolute upper-left Y"), num("Width"),
                        num("Height"), fields.get("Map State", "").strip() == "IsViewable")

    def wait_for_size(self, size=None, timeout=DEFAULT_TIMEOUT):
        """Waits for the given (width, height), or else for any size that holds still.

        The framework maps a window small and sizes it a moment later.
        """
        if size is not None:
            try:
                return wait_until(lambda: (g := self.geometry()).size == tuple(size) and g, timeout,
                                  what="size %r of %r" % (tuple(size), self))
            except WaitTimeout as e:
                raise WaitTimeout("%s; it is %r" % (e, self.geometry().size)) from None
        return wait_until_stable(lambda: self.geometry().size, timeout=timeout, what="the size")

    def size_hints(self):
        """WM_NORMAL_HINTS as a dict: "min" and "max" map to (width, height) or None."""
        hints = {"min": None, "max": None}
        for line in self.server.tool(["xprop", "-id", str(self.id), "WM_NORMAL_HINTS"]).splitlines():
            line = line.strip()
            for key, label in (("min", "minimum size:"), ("max", "maximum size:")):
                if label in line:
                    w, _, h = line.split(label, 1)[1].split()
                    hints[key] = (int(w), int(h))
        return hints

    def activate(self, timeout=DEFAULT_TIMEOUT):
        """Raises the window and gives it the keyboard focus, through the window manager."""
        errors = []

        def activated():
            done = subprocess.run(["xdotool", "windowactivate", "--sync", str(self.id)],
                                  env=self.server.env, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=TOOL_TIMEOUT)
            errors.append(done.stderr.decode(errors="replace").strip())
            return done.returncode == 0
        try:
            wait_until(activated, timeout, what="%r to be activated" % self, interval=0.2)
        except WaitTimeout as e:
            raise WaitTimeout("%s: %s" % (e, errors[-1])) from None

    def resize(self, width, height):
        """Asks for a new client size, as a program would; the window manager may refuse."""
        self.server.tool(["xdotool", "windowsize", str(self.id), str(width), str(height)])

    def move_pointer(self, x, y):
        origin = self.geometry()
        self.server.move_pointer(origin.x + x, origin.y + y)

    def click(self, x, y, button=1, repeat=1):
        """Moves the pointer to (x, y) in the client area and clicks there."""
        self.activate()
        self.move_pointer(x, y)
        self.server.tool(["xdotool", "click", "--repeat", str(repeat), "--delay", "80", str(button)])

    def right_click(self, x, y):
        self.click(x, y, button=3)

    def type_text(self, text, at=None):
        """Types text into the focused control, after clicking at (x, y) if given."""
        if at is not None:
            self.click(*at)
        else:
            self.activate()
        self.server.tool(["xdotool", "type", "--delay", "30", text])

    def key(self, *keys, at=None):
        if at is not None:
            self.click(*at)
        else:
            self.activate()
        self.server.key(*keys)

    def close(self):
        """Closes the window as a user does: Alt+F4, which the window manager turns into
        a WM_DELETE_WINDOW request (the window's close button does the same)."""
        self.activate()
        self.server.key("alt+F4")

    def press_close_button(self):
        """Clicks the close button at the right end of the window manager's title bar."""
        outer, inner = self.frame().geometry(), self.geometry()
        title_height = inner.y - outer.y
        self.activate()
        self.server.move_pointer(outer.x + outer.width - 1 - title_height // 2, outer.y + title_height // 2)
        self.server.tool(["xdotool", "click", "1"])

    def screenshot(self, path, park_pointer=True):
        """The client area as a PNG at path; returns it as an Image.

        The pointer is first moved off the window so that no hover effect or tooltip shows.
        """
        if park_pointer:
            self.server.move_pointer(0, 0)
        return _import_png(self.server, self.id, path)

    def frame(self):
        """The window manager's frame around this window (title bar and border), as a Window."""
        for line in self.server.tool(["xwininfo", "-tree", "-id", str(self.id)]).splitlines():
            if "Parent window id:" in line:
                parent = int(line.split(":", 1)[1].split()[0], 16)
                return Window(self.server, parent) if "(the root window)" not in line else self
        return self

    def wait_gone(self, timeout=DEFAULT_TIMEOUT):
        wait_until(lambda: not self.viewable(), timeout,
                   what="%r to close" % self)


def _unquote(text):
    """Reads one string as xprop prints it (C-style escapes)."""
    if not (text.startswith('"') and text.endswith('"')):
        return text
    body, out, i = text[1:-1].encode("utf-8"), bytearray(), 0
    while i < len(body):
        c = body[i]
        if c == 0x5C and i + 1 < len(body):
            nxt = chr(body[i + 1])
            if nxt in "01234567":
                j = i + 1
                while j < min(i + 4, len(body)) and chr(body[j]) in "01234567":
                    j += 1
                out.append(int(body[i + 1:j], 8) & 255)
                i = j
                continue
            out += {"n": b"\n", "t": b"\t"}.get(nxt, nxt.encode())
            i += 2
            continue
        out.append(c)
        i += 1
    return out.decode("utf-8", "replace")


# ==============================================================================
# The application


class Home:
    """A throw-away HOME with its own XDG folders."""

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

    def remove(self):
        remove_temp_folder(self.path)


def binary_path():
    path = os.environ.get("VR_BINARY")
    if not path:
        raise RuntimeError("VR_BINARY is not set: point it at the built VorlanRecorder binary")
    if not os.access(path, os.X_OK):
        raise RuntimeError("VR_BINARY=%s is not an executable file" % path)
    return path


class App:
    """One run of the application binary on an XServer, in a Home."""

    def __init__(self, server, home, binary=None, extra_env=None, lock_file=LOCK_FILE):
        self.server, self.home = server, home
        self.binary = binary or binary_path()
        self.extra_env = dict(extra_env or {})
        self.lock_file = lock_file
        self.proc = None
        self.log_path = None
        self._window = None

    def start(self, expect_lock_free=True, lock_timeout=DEFAULT_TIMEOUT):
        """Starts the binary; by default first waits until no other instance holds the
        machine-wide single-instance lock (a lingering one would make this start a no-op)."""
        if expect_lock_free:
            try:
                wait_until(lambda: lock_holder(self.lock_file) is None, lock_timeout,
                           what="the single-instance lock %s to be free" % self.lock_file)
            except WaitTimeout as e:
                raise RuntimeError("%s: process %s still holds it (another instance runs on this "
                                   "machine)" % (e, lock_holder(self.lock_file))) from None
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
        return _tail(self.log_path, 60) if self.log_path else ""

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

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """The exit code; negative when a signal ended the process."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout("the application did not exit within %.1f s" % timeout) from None

    def stop(self):
        if self.proc is not None:
            end_group(self.proc)


# ==============================================================================
# Test case base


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

    def screenshot(self, window, name="window"):
        """A screenshot kept in the test's artefact folder (VR_E2E_KEEP) or a temp folder."""
        folder = os.environ.get("VR_E2E_KEEP")
        if folder:
            os.makedirs(folder, exist_ok=True)
        else:
            folder = make_temp_folder("vr-e2e-shot-")
            self.addCleanup(remove_temp_folder, folder)
        return window.screenshot(os.path.join(folder, "%s.%s.png" % (self.id(), name)))
