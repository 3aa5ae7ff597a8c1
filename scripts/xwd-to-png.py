#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Converts the screen file of Xvfb -fbdir (XWD, 24 or 32 bits a pixel, TrueColor) to PNG.

    scripts/xwd-to-png.py Xvfb_screen0 screen.png
"""
import struct
import sys
import zlib


def main(source, target):
    data = open(source, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    bits_per_pixel, bytes_per_line, ncolors = fields[11], fields[12], fields[19]
    # visual_class is field 13; the masks follow it.
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    byte_order = fields[7]  # 0: least significant byte first
    if bits_per_pixel != 32:
        sys.exit(f"{source}: {bits_per_pixel} bits a pixel; only 32 are read")
    pixels = header_size + ncolors * 12
    order = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    rows = bytearray()
    for y in range(height):
        start = pixels + y * bytes_per_line
        line = struct.unpack(f"{order}{width}I", data[start:start + width * 4])
        rows.append(0)
        for value in line:
            rows += bytes(((value >> shifts[0]) & 255, (value >> shifts[1]) & 255,
                           (value >> shifts[2]) & 255))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))

    with open(target, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        out.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
