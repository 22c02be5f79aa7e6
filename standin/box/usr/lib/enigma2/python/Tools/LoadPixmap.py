"""Stand-in for Tools.LoadPixmap: a picture object for a .png, .jpg or .svg
file, None for a missing or unreadable one; any other suffix raises a plain
Exception."""
import struct


class Picture(object):
    """A loaded picture: its file and pixel size."""

    def __init__(self, path, width, height):
        self.path = path
        self.width = width
        self.height = height

    def size(self):
        return (self.width, self.height)

    def __repr__(self):
        return "<Picture %s %dx%d>" % (self.path, self.width, self.height)


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def jpeg_size(data):
    if data[:2] != b"\xff\xd8":
        return None
    at = 2
    while at + 4 <= len(data):
        if data[at:at + 1] != b"\xff":
            return None
        marker = bytearray(data[at + 1:at + 2])[0]
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2) and at + 9 <= len(data):
            height, width = struct.unpack(">HH", data[at + 5:at + 9])
            return (width, height)
        at += 2 + length
    return None


def LoadPixmap(path, desktop=None, cached=None, width=0, height=0):
    lower = path.lower()
    if lower.endswith(".png"):
        measure = png_size
    elif lower.endswith(".jpg"):
        measure = jpeg_size
    elif lower.endswith(".svg"):
        measure = lambda data: (width or 0, height or 0)
    else:
        raise Exception("neither .png nor .jpg nor .svg, please fix file extension")
    try:
        with open(path, "rb") as f:
            data = f.read()
    except (IOError, OSError):
        return None
    size = measure(data)
    if size is None:
        return None
    return Picture(path, size[0], size[1])
