#!/usr/bin/env python3
"""Draws the nine pictures of the start-up bundle, our own artwork.

usage: draw_pictures.py OUTDIR

Writes item0.bmp ... item8.bmp (item1 is an .ico; item2, the UI image set, is drawn by
draw_ui_images.py and packed by the icon dump) with the formats and exact sizes the program
expects:

  item0.bmp  busy animation, BMP 256 x 1426, 16 bits (31 frames of 256 x 46)   730,168 bytes
  item1.ico  document icon, one 32 x 32 image, 8 bits with a 256-colour palette   2,238 bytes
  item2.bin  72 UI images {u32 pixel bytes, u32 index, u16 w, u16 h, BGRA pixels} 283,904 bytes
  item3.bmp  skin "blue",     700 x 100, 24 bits                                  210,056 bytes
  item4.bmp  skin "bluesky",  700 x 100, 24 bits                                  210,056 bytes
  item5.bmp  skin "flower",   149 x 100, 24 bits                                   44,856 bytes
  item6.bmp  skin "gray",       4 x 128, 24 bits                                    1,592 bytes
  item7.bmp  skin "silver",     8 x 100, 24 bits                                    2,454 bytes
  item8.bmp  skin "painting", 149 x 100, 24 bits                                   44,856 bytes

The output is deterministic (no randomness, no time), so a test can draw the pictures again
and compare them byte for byte with what the program unpacks.
"""
import math
import os
import struct
import sys

ITEM_NAMES = ["item0.bmp", "item1.ico", "item2.bin", "item3.bmp", "item4.bmp", "item5.bmp",
              "item6.bmp", "item7.bmp", "item8.bmp"]
ITEM_SIZES = [730168, 2238, 283904, 210056, 210056, 44856, 1592, 2454, 44856]


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else int(v)


def mix(a, b, t):
    return tuple(clamp(a[i] + (b[i] - a[i]) * t) for i in range(3))


def bmp(width, height, bits, rows, total_size):
    """rows: top-down list of row byte strings (unpadded). The pixel data is placed at the end
    of the file so that the file has exactly total_size bytes; the gap (if any) lies between
    the headers and the pixels, where bfOffBits points past it."""
    stride = (width * bits // 8 + 3) & ~3
    image = b"".join(r + b"\0" * (stride - len(r)) for r in reversed(rows))
    offset = total_size - len(image)
    assert offset >= 54, offset
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(image), 2835, 2835, 0, 0)
    head = b"BM" + struct.pack("<IHHI", total_size, 0, 0, offset)
    out = head + info + b"\0" * (offset - 54) + image
    assert len(out) == total_size
    return out


def rgb24_row(pixels):
    return b"".join(bytes((b, g, r)) for (r, g, b) in pixels)


def animation():
    width, frame_h, frames = 256, 46, 31
    dots = 8
    rows = []
    for f in range(frames):
        lead = f * dots / frames * 2 % dots
        for y in range(frame_h):
            row = bytearray()
            for x in range(width):
                # A white card with a row of dots; the lit dot travels and leaves a fading tail.
                r, g, b = 250, 250, 252
                cx_step = width / (dots + 1)
                for d in range(dots):
                    cx, cy = cx_step * (d + 1), frame_h / 2
                    dist = math.hypot(x - cx, y - cy)
                    if dist < 8:
                        age = (lead - d) % dots
                        glow = max(0.0, 1.0 - age / 4.0)
                        base = mix((200, 205, 215), (30, 110, 220), glow)
                        edge = min(1.0, 8 - dist)
                        r, g, b = mix((r, g, b), base, edge)
                v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)
                row += struct.pack("<H", v)
            rows.append(bytes(row))
    return bmp(width, frame_h * frames, 16, rows, ITEM_SIZES[0])


def document_icon():
    size = 32
    palette = [(0, 0, 0)] * 256
    palette[1] = (255, 255, 255)  # paper
    palette[2] = (90, 90, 100)    # outline
    palette[3] = (200, 210, 230)  # folded corner
    palette[4] = (40, 120, 210)   # text lines
    for i in range(5, 256):       # a grey ramp fills the rest of the palette
        palette[i] = (i, i, i)
    xor = bytearray(size * size)
    mask = bytearray(size * 4)
    for y in range(size):          # y counted from the top
        for x in range(size):
            inside = 5 <= x <= 26 and 2 <= y <= 29
            corner = x > 19 and y < 2 + (x - 19)
            if not inside or (corner and x + (y - 2) > 19 + 7):
                # outside the page: transparent (AND bit set, colour 0)
                pass
            else:
                colour = 1
                if x in (5, 26) or y in (2, 29):
                    colour = 2
                if 19 <= x and y <= 9 and x - 19 >= y - 2:
                    colour = 3 if x - 19 > y - 2 else 2
                if 8 <= x <= 23 and y in (12, 15, 18, 21, 24) and not (y == 24 and x > 17):
                    colour = 4
                bottom_up = size - 1 - y
                xor[bottom_up * size + x] = colour
                continue
            bottom_up = size - 1 - y
            mask[bottom_up * 4 + x // 8] |= 0x80 >> (x % 8)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, len(xor) + len(mask), 0, 0, 0, 0)
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    image = info + pal + bytes(xor) + bytes(mask)
    head = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 8, len(image), 22)
    out = head + image
    assert len(out) == ITEM_SIZES[1], len(out)
    return out


def skin(width, height, size, colour_at):
    rows = [rgb24_row([colour_at(x, y) for x in range(width)]) for y in range(height)]
    return bmp(width, height, 24, rows, size)


def skin_blue(x, y):
    t = x / 699.0
    wave = 0.08 * math.sin(x / 40.0 + y / 25.0)
    return mix((20, 60, 150), (120, 170, 235), t * 0.8 + 0.2 * y / 99.0 + wave)


def skin_bluesky(x, y):
    sky = mix((70, 130, 220), (190, 220, 250), y / 99.0)
    cloud = 0.0
    for cx, cy, r in ((110, 40, 30), (150, 50, 24), (380, 30, 34), (420, 45, 22), (610, 60, 28)):
        d = math.hypot((x - cx) / 1.6, y - cy)
        cloud = max(cloud, 1.0 - d / r)
    return mix(sky, (252, 252, 255), max(0.0, min(1.0, cloud * 2)))


def skin_flower(x, y):
    base = mix((235, 245, 225), (200, 230, 190), y / 99.0)
    best = base
    for cx, cy, petal in ((40, 40, (230, 90, 140)), (110, 65, (250, 190, 60)), (75, 85, (170, 110, 220))):
        dx, dy = x - cx, y - cy
        r = math.hypot(dx, dy)
        a = math.atan2(dy, dx)
        edge = 14 + 6 * math.cos(5 * a)
        if r < 5:
            best = (250, 220, 90)
        elif r < edge:
            best = mix(petal, (255, 255, 255), r / edge * 0.4)
    return best


def skin_gray(x, y):
    return mix((245, 245, 245), (190, 190, 195), y / 127.0)


def skin_silver(x, y):
    t = y / 99.0
    shine = 0.5 + 0.5 * math.cos(t * math.pi * 2)
    return mix((170, 175, 185), (240, 242, 246), shine)


def skin_painting(x, y):
    r = 150 + 90 * math.sin(x / 13.0 + math.sin(y / 17.0) * 2)
    g = 140 + 80 * math.sin(y / 11.0 + math.cos(x / 23.0) * 2)
    b = 160 + 70 * math.sin((x + y) / 19.0)
    return (clamp(r), clamp(g), clamp(b))


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    items = [
        animation(),
        document_icon(),
        None,  # item 2, the UI images, is packed by the icon dump
        skin(700, 100, ITEM_SIZES[3], skin_blue),
        skin(700, 100, ITEM_SIZES[4], skin_bluesky),
        skin(149, 100, ITEM_SIZES[5], skin_flower),
        skin(4, 128, ITEM_SIZES[6], skin_gray),
        skin(8, 100, ITEM_SIZES[7], skin_silver),
        skin(149, 100, ITEM_SIZES[8], skin_painting),
    ]
    for name, size, data in zip(ITEM_NAMES, ITEM_SIZES, items):
        if data is None:
            continue
        assert len(data) == size, (name, len(data), size)
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
