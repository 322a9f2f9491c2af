#!/usr/bin/python3
"""Packs PNG pictures into one Windows icon file, each stored as PNG (read by Windows Vista and later, and Wine).

Usage: make_icon.py OUT.ico PNG...   (the pictures square, 1 to 256 pixels; listed in the order given)
"""
import struct
import sys


def size_of(png):
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        raise ValueError("not a PNG picture")
    width, height = struct.unpack(">II", png[16:24])
    if width != height or not 1 <= width <= 256:
        raise ValueError(f"{width}x{height}: an icon picture is square, 1 to 256 pixels")
    return width


def main():
    out, names = sys.argv[1], sys.argv[2:]
    pictures = []
    for name in names:
        with open(name, "rb") as f:
            png = f.read()
        try:
            pictures.append((size_of(png), png))
        except ValueError as error:
            sys.exit(f"make_icon: {name}: {error}")
    header = struct.pack("<HHH", 0, 1, len(pictures))
    offset = len(header) + 16 * len(pictures)
    entries, data = b"", b""
    for size, png in pictures:
        # 0 stands for 256 in the one-byte width and height.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    with open(out, "wb") as f:
        f.write(header + entries + data)


if __name__ == "__main__":
    main()
