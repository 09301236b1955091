"""A PNG reader in the standard library alone, enough for the screenshots taken here."""

import struct
import zlib

class Image:
    """An RGB picture; pixel(x, y) gives (r, g, b), and opacity(x, y) the alpha of a PNG
    that has an alpha channel (255 where it has none)."""

    def __init__(self, width, height, rgb, alpha=None):
        self.width, self.height, self.rgb, self.alpha = width, height, rgb, alpha

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %d x %d" % (x, y, self.width, self.height))
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def opacity(self, x, y):
        self.pixel(x, y)
        return 255 if self.alpha is None else self.alpha[y * self.width + x]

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
        alpha = bytearray() if colour in (4, 6) else None
        for y in range(height):
            at = y * (stride + 1)
            row = _unfilter(raw[at], bytearray(raw[at + 1:at + 1 + stride]), prior, step)
            out += _row_to_rgb(row, width, depth, colour, channels, palette)
            if alpha is not None:
                samples = row[0::2] if depth == 16 else row   # 8 bits: the high byte of each
                alpha += samples[channels - 1:width * channels:channels]
            prior = row
        return cls(width, height, bytes(out), None if alpha is None else bytes(alpha))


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
