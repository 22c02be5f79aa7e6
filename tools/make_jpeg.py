"""Writes a solid-colour baseline JPEG, for the stand-in pictures.

    make_jpeg.py WIDTH HEIGHT RRGGBB FILE

No imaging library needed: every 8x8 block of a single colour is one DC
coefficient per component, so the encoder is a few dozen lines. Python 2.7
and 3.
"""
import struct
import sys

# The usual luminance DC table; categories 0 to 11.
DC_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_VALUES = list(range(12))
# An AC table with end-of-block alone: every block has no AC coefficient.
AC_BITS = [1] + [0] * 15
AC_VALUES = [0]


def huffman_codes(bits, values):
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


class BitWriter(object):
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def write(self, value, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.count += 1
            if self.count == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc, self.count = 0, 0

    def flush(self):
        while self.count:
            self.write(1, 1)
        return bytes(self.out)


def segment(marker, payload):
    return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload


def jpeg(width, height, rgb):
    r, g, b = rgb
    ycc = [0.299 * r + 0.587 * g + 0.114 * b,
           128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
           128 + 0.5 * r - 0.418688 * g - 0.081312 * b]
    # With a quantisation table of ones, a flat block's DC is 8 * (v - 128).
    dcs = [int(round(8 * (min(255.0, max(0.0, v)) - 128))) for v in ycc]
    dc_codes = huffman_codes(DC_BITS, DC_VALUES)
    ac_codes = huffman_codes(AC_BITS, AC_VALUES)
    bits = BitWriter()
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    for n in range(blocks):
        for dc in dcs:
            diff = dc if n == 0 else 0
            category = 0 if diff == 0 else len(bin(abs(diff))) - 2
            code, length = dc_codes[category]
            bits.write(code, length)
            if category:
                bits.write(diff if diff > 0 else diff + (1 << category) - 1, category)
            code, length = ac_codes[0]
            bits.write(code, length)
    data = bytearray(b"\xff\xd8")
    data += segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    data += segment(0xDB, b"\x00" + b"\x01" * 64)
    data += segment(0xC0, struct.pack(">BHHB", 8, height, width, 3)
                    + b"".join(struct.pack(">BBB", i + 1, 0x11, 0) for i in range(3)))
    data += segment(0xC4, b"\x00" + bytes(bytearray(DC_BITS + DC_VALUES)))
    data += segment(0xC4, b"\x10" + bytes(bytearray(AC_BITS + AC_VALUES)))
    data += segment(0xDA, struct.pack(">B", 3)
                    + b"".join(struct.pack(">BB", i + 1, 0x00) for i in range(3))
                    + b"\x00\x3f\x00")
    data += bits.flush()
    data += b"\xff\xd9"
    return bytes(data)


def parse_colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[4], "wb") as f:
        f.write(jpeg(int(argv[1]), int(argv[2]), parse_colour(argv[3])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
