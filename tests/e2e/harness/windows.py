"""Top-level client windows, driven through xdotool and read back as pictures.

Screenshots go through ImageMagick's import; quick grabs for polling read the window through
libX11 (ctypes), which the X tools bring along.
"""

import contextlib
import ctypes
import subprocess

from .png import Image
from .processes import DEFAULT_TIMEOUT, TOOL_TIMEOUT, WaitTimeout, wait_until, wait_until_stable

def import_png(x, window, path):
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
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
        lib.XFree.argtypes = [ctypes.c_void_p]
        # The default handler would end this process on a window that has just gone.
        lib.XSetErrorHandler(_X_ERROR_HANDLER)
        _xlib = lib
    return _xlib


@contextlib.contextmanager
def _x_connection(display):
    """libX11 and a connection of its own to the display, closed afterwards; X errors on it
    are collected afresh in _x_errors."""
    lib = _load_xlib()
    connection = lib.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError("cannot connect to X display " + display)
    try:
        del _x_errors[:]
        yield lib, connection
    finally:
        lib.XCloseDisplay(connection)


def grab_window(display, window, x, y, width, height):
    """The rectangle of a window read straight from the X server: some milliseconds, where
    import takes a good part of a second, so short-lived states can be polled for. A
    connection per call, so an X server that goes away cannot take this process with it."""
    with _x_connection(display) as (lib, connection):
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
    rgb = bytearray(3 * width * height)
    for row in range(height):
        line = raw[row * stride:row * stride + 4 * width]  # B, G, R, unused
        out = 3 * width * row
        for c, source in ((0, 2), (1, 1), (2, 0)):
            rgb[out + c:out + 3 * width:3] = line[source::4]
    return Image(width, height, bytes(rgb))


def cardinal_property(display, window, name):
    """A window's 32-bit CARDINAL property as a list of integers; None when it is not set.
    (xprop draws _NET_WM_ICON as text art rather than listing its numbers.)"""
    with _x_connection(display) as (lib, connection):
        atom = lib.XInternAtom(connection, name.encode(), 1)
        if not atom:
            return None
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        XA_CARDINAL = 6
        status = lib.XGetWindowProperty(connection, window, atom, 0, 1 << 28, 0, XA_CARDINAL,
                                        ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count),
                                        ctypes.byref(after), ctypes.byref(data))
        lib.XSync(connection, 0)
        if status != 0 or _x_errors:
            raise RuntimeError("cannot read %s of window 0x%x" % (name, window))
        try:
            if kind.value == 0:
                return None
            if kind.value != XA_CARDINAL or fmt.value != 32 or after.value != 0:
                raise RuntimeError("%s of window 0x%x: type %d, format %d, %d bytes left"
                                   % (name, window, kind.value, fmt.value, after.value))
            # Xlib hands 32-bit items over as C longs, whatever their width.
            longs = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))
            return [longs[i] & 0xFFFFFFFF for i in range(count.value)]
        finally:
            if data:
                lib.XFree(data)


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

    def icons(self):
        """_NET_WM_ICON as a list of (width, height, [ARGB per pixel, row by row]); [] when unset."""
        values = cardinal_property(self.server.display, self.id, "_NET_WM_ICON") or []
        icons, at = [], 0
        while at + 2 <= len(values):
            width, height = values[at], values[at + 1]
            end = at + 2 + width * height
            if width == 0 or height == 0 or end > len(values):
                raise AssertionError("_NET_WM_ICON of %r: an entry of %d x %d at item %d of %d"
                                     % (self, width, height, at, len(values)))
            icons.append((width, height, values[at + 2:end]))
            at = end
        if at != len(values):
            raise AssertionError("_NET_WM_ICON of %r: %d items left over" % (self, len(values) - at))
        return icons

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
        return import_png(self.server, self.id, path)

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
