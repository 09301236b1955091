"""Drives the real application under a private X server, as a person would.

Each test class gets its own Xvfb and openbox; each test gets its own HOME.
Everything started here runs in its own process group and is killed on the
way out, also when a test fails, on Ctrl-C and on SIGTERM; the children also
get SIGKILL from the kernel should this process die without cleaning up.

Only the Python standard library and the X command-line tools are used:
Xvfb, openbox, xdotool, xprop, xwininfo, xdpyinfo and ImageMagick's import;
quick grabs for polling read the window through libX11 (ctypes), which those
tools bring along. The virtual capture card (tests/vcard) and its checker come
from VR_VCARD_PLUGIN and VR_CHECKER.
"""

import atexit
import ctypes
import fcntl
import glob
import json
import itertools
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

APP_TITLE = "Vorlan Recorder 1.1 (Quillon Audioware)"
APP_NAME = "Vorlan Recorder"

# The application's single-instance lock: one per user, in the user's XDG_RUNTIME_DIR (each
# Home has its own), holding the holder's pid as text.
LOCK_NAME = "vorlan-recorder.lock"

# The framework's pop-up menus (a combo box's list) are top-level windows of this name,
# with their items inside a border of this many pixels.
MENU_TITLE = "menu"
MENU_BORDER = 2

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


def process_threads(pid):
    """One line per thread of pid: name, state and the kernel function it waits in."""
    lines = []
    for task in sorted(glob.glob("/proc/%d/task/*" % pid)):
        try:
            with open(task + "/stat") as f:
                stat = f.read()
            with open(task + "/wchan") as f:
                wchan = f.read().strip()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state = stat[stat.rindex(")") + 2:].split()[0]
        lines.append("  %s %-20s %s %s" % (os.path.basename(task), name, state, wchan))
    return "\n".join(lines) or "  (none: the process has gone)"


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

    def crop(self, x, y, width, height):
        """The rectangle as an Image of its own, e.g. to compare one control between pictures."""
        if not (0 <= x and 0 <= y and x + width <= self.width and y + height <= self.height):
            raise IndexError("(%d, %d, %d, %d) outside %d x %d" % (x, y, width, height,
                                                                self.width, self.height))
        rows = (self.rgb[3 * ((y + r) * self.width + x):3 * ((y + r) * self.width + x + width)]
                for r in range(height))
        return Image(width, height, b"".join(rows))

    def colours(self):
        """The set of colours present, as AARRGGBB texts."""
        rgb = self.rgb
        return {"ff%02x%02x%02x" % tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3)}

    def __eq__(self, other):
        return isinstance(other, Image) and (self.width, self.height, self.rgb) == (
            other.width, other.height, other.rgb)

    def __hash__(self):
        return hash((self.width, self.height, self.rgb))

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

    def describe(self):
        """The window manager's state and the window it holds active, for a failure's message."""
        wm = "running" if self._wm is not None and self._wm.poll() is None else "gone"
        active = self.tool(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False).strip()
        return "window manager %s; %s\n%s" % (wm, active or "no active window", self._logs())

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

    def grab(self, window, x, y, width, height):
        """A rectangle of a window (an id) as an Image, read quickly; nothing is saved."""
        return _grab(self.display, window, x, y, width, height)


def _ere_literal(text):
    return "^" + "".join("\\" + c if c in ".[]{}()*+?^$|\\" else c for c in text) + "$"


def _import_png(x, window, path):
    # Unfiltered rows keep the pure-Python PNG decoding quick.
    x.tool(["import", "-silent", "-window", str(window), "-define", "png:compression-filter=0",
            "-define", "png:compression-level=1", "-depth", "8", "PNG24:" + path])
    return Image.from_file(path)


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage; the function table that follows is not needed.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


_xlib = None
_x_errors = []
_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
    lambda display, event: _x_errors.append(event) or 0)


def _load_xlib():
    global _xlib
    if _xlib is None:
        lib = ctypes.CDLL("libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XGetImage.restype = ctypes.POINTER(_XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        # The default handler would end this process on a window that has just gone.
        lib.XSetErrorHandler(_X_ERROR_HANDLER)
        _xlib = lib
    return _xlib


def _grab(display, window, x, y, width, height):
    """The rectangle of a window read straight from the X server: some milliseconds, where
    import takes a good part of a second, so short-lived states can be polled for. A
    connection per call, so an X server that goes away cannot take this process with it."""
    lib = _load_xlib()
    connection = lib.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError("cannot connect to X display " + display)
    try:
        del _x_errors[:]
        image = lib.XGetImage(connection, window, x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        lib.XSync(connection, 0)
        if not image or _x_errors:
            raise RuntimeError("cannot read (%d, %d, %d, %d) of window 0x%x"
                               % (x, y, width, height, window))
        try:
            im = image.contents
            if (im.bits_per_pixel, im.byte_order, im.red_mask, im.blue_mask) != (32, 0, 0xFF0000, 0xFF):
                raise RuntimeError("unexpected pixel format: %d bits per pixel, masks %x/%x"
                                   % (im.bits_per_pixel, im.red_mask, im.blue_mask))
            stride = im.bytes_per_line
            raw = ctypes.string_at(im.data, stride * height)
        finally:
            lib.XDestroyImage(image)
    finally:
        lib.XCloseDisplay(connection)
    rgb = bytearray(3 * width * height)
    for row in range(height):
        line = raw[row * stride:row * stride + 4 * width]  # B, G, R, unused
        out = 3 * width * row
        for c, source in ((0, 2), (1, 1), (2, 0)):
            rgb[out + c:out + 3 * width:3] = line[source::4]
    return Image(width, height, bytes(rgb))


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

    def click(self, x, y, button=1, repeat=1, activate=True):
        """Moves the pointer to (x, y) in the client area and clicks there.

        activate=False leaves the focus alone: for a click into an open pop-up menu, or
        while another window of the application is modal."""
        if activate:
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

    def grab(self, x=0, y=0, width=None, height=None, park_pointer=True):
        """A rectangle of the client area (all of it by default) as an Image, read quickly.

        The pointer is parked first, as for screenshot(), unless park_pointer is False."""
        if park_pointer and self.server.pointer() != (0, 0):
            self.server.move_pointer(0, 0)
        if width is None or height is None:
            size = self.geometry().size
            width = size[0] - x if width is None else width
            height = size[1] - y if height is None else height
        return self.server.grab(self.id, x, y, width, height)

    def drag(self, start, end, steps=10):
        """Presses the left button at start, moves to end in steps and releases it there."""
        self.activate()
        self.move_pointer(*start)
        self.server.tool(["xdotool", "mousedown", "1"])
        try:
            for i in range(1, steps + 1):
                self.move_pointer(start[0] + (end[0] - start[0]) * i // steps,
                                  start[1] + (end[1] - start[1]) * i // steps)
        finally:
            self.server.tool(["xdotool", "mouseup", "1"])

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


def _xml_attribute(text):
    escaped = (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
               .replace('"', "&quot;"))
    return '"%s"' % escaped


# ==============================================================================
# The application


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


# ==============================================================================
# The recorder's controls at 800 x 550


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
        return {cls.BUTTON_ENABLED: True, cls.BUTTON_DISABLED: False}.get(colour)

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
        # JUCE opens the device twice and may wait seconds for each start and stop.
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


# ==============================================================================
# The virtual capture card and the checker of what was recorded


_VCARD_FOLDER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "vcard")


def _required_file(variable, what):
    path = os.environ.get(variable)
    if not path:
        raise RuntimeError("%s is not set: point it at %s" % (variable, what))
    if not os.path.isfile(path):
        raise RuntimeError("%s=%s is not a file" % (variable, path))
    return path


def vcard_module():
    """tests/vcard/vcard.py, for its Card class."""
    if _VCARD_FOLDER not in sys.path:
        sys.path.insert(0, _VCARD_FOLDER)
    import vcard
    return vcard


def vcard_asoundrc(cards):
    """The ~/.asoundrc text that makes the given vcard.Card objects appear as ALSA input
    devices, listed in this order."""
    plugin = _required_file("VR_VCARD_PLUGIN", "libasound_module_pcm_vcard.so")
    return vcard_module().asoundrc_text(os.path.abspath(plugin), list(cards))


class CheckResult:
    """What vcard_check says of a set of WAV files: status 0 clean, 1 defects, 2 unreadable."""

    def __init__(self, status, report, verdict):
        self.status, self.report, self.verdict = status, report, verdict

    @property
    def files(self):
        return self.report.get("files", [])

    def summary(self):
        """A short text for failure messages: the verdict and each file's main figures."""
        lines = [self.verdict]
        for f in self.files:
            if not f.get("readable"):
                lines.append("%s: unreadable: %s" % (f["path"], f.get("error")))
                continue
            tracks = ", ".join("channel %s: %d samples from frame %d, prefix %d, %d breaks%s, %d "
                               "undecodable" % (t["channel"], t["samples"], t["first_frame"],
                                                t["valid_prefix"], t["breaks_total"],
                                                _breaks_text(t.get("breaks", [])),
                                                t["undecodable_total"]) for t in f["tracks"])
            lines.append("%s: %d bit, %d Hz, %d frames, header %d / file %d data bytes; %s"
                         % (os.path.basename(f["path"]), f["bits"], f["rate"], f["frames"],
                            f["header_data_bytes"], f["file_data_bytes"], tracks))
        lines.append("same start %s, same length %s" % (self.report.get("same_start"),
                                                        self.report.get("same_length")))
        return "\n".join(lines)


def _breaks_text(breaks, shown=3):
    """Where the first breaks are and how many frames each skips (negative: goes back)."""
    if not breaks:
        return ""
    text = "; ".join("at sample %d, %+d frames" % (b["index"], b["found"] - b["expected"])
                     for b in breaks[:shown])
    return " (%s%s)" % (text, ", ..." if len(breaks) > shown else "")


def check_recording(paths, allow_prefix=False):
    """Runs vcard_check on the WAV files of one recording; returns a CheckResult."""
    checker = _required_file("VR_CHECKER", "the vcard_check program")
    args = [checker] + (["--allow-prefix"] if allow_prefix else []) + list(paths)
    done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    try:
        report = json.loads(done.stdout.decode("utf-8", "replace") or "{}")
    except ValueError:
        report = {}
    return CheckResult(done.returncode, report, done.stderr.decode("utf-8", "replace").strip())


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
