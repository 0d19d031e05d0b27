#!/usr/bin/env python3
"""Draws the 72 user-interface images as icon files, our own artwork.

usage: draw_ui_images.py OUTDIR

Writes OUTDIR/<name>.ico for every image of the UI image set: one image per file, 32 bits a
pixel (blue, green, red, alpha, rows from the bottom up) followed by its AND mask, the form the
build-time icon dump (resources/icon_dump_main.cpp) packs into the start-up bundle. The sizes
are fixed by the program: toolbar pictures 24 x 24 (main bar) and 16 x 16 (the other bars and
the menus), the drop-down arrow 8 x 8, the additive button faces 60 x 50, 20 x 50 and 80 x 27,
the burn animation 50 x 48 and the About banner 256 x 72.

Flat shapes with 4 x 4 supersampled edges; the output is deterministic.
"""
import math
import os
import struct
import sys

SS = 4  # samples per pixel edge


class Canvas:
    """Straight (not premultiplied) RGBA pixels, top row first; shapes drawn in a 16-unit grid
    (or in pixels with unit=1) and blended over what is there."""

    def __init__(self, w, h, unit=None):
        self.w, self.h = w, h
        self.unit = unit if unit is not None else min(w, h) / 16.0
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]

    def blend(self, x, y, colour, cover):
        if cover <= 0:
            return
        r, g, b = colour[:3]
        a = (colour[3] / 255.0 if len(colour) > 3 else 1.0) * cover
        p = self.px[y * self.w + x]
        da = p[3]
        oa = a + da * (1 - a)
        if oa <= 0:
            return
        for i, c in enumerate((r, g, b)):
            p[i] = (c * a + p[i] * da * (1 - a)) / oa
        p[3] = oa

    def shape(self, inside, bbox, colour):
        """inside(x, y) in grid units; bbox (x0, y0, x1, y1) in grid units."""
        u = self.unit
        x0 = max(0, int(math.floor(bbox[0] * u)) - 1)
        y0 = max(0, int(math.floor(bbox[1] * u)) - 1)
        x1 = min(self.w, int(math.ceil(bbox[2] * u)) + 1)
        y1 = min(self.h, int(math.ceil(bbox[3] * u)) + 1)
        for py in range(y0, y1):
            for px in range(x0, x1):
                hits = 0
                for sy in range(SS):
                    gy = (py + (sy + 0.5) / SS) / u
                    for sx in range(SS):
                        if inside((px + (sx + 0.5) / SS) / u, gy):
                            hits += 1
                if hits:
                    self.blend(px, py, colour, hits / (SS * SS))

    # --- primitives (grid units) ---
    def rect(self, x0, y0, x1, y1, colour):
        self.shape(lambda x, y: x0 <= x < x1 and y0 <= y < y1, (x0, y0, x1, y1), colour)

    def rrect(self, x0, y0, x1, y1, r, colour):
        def inside(x, y):
            if not (x0 <= x < x1 and y0 <= y < y1):
                return False
            cx = min(max(x, x0 + r), x1 - r)
            cy = min(max(y, y0 + r), y1 - r)
            return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
        self.shape(inside, (x0, y0, x1, y1), colour)

    def circle(self, cx, cy, r, colour):
        self.shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, (cx - r, cy - r, cx + r, cy + r), colour)

    def ring(self, cx, cy, r0, r1, colour):
        self.shape(lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1,
                   (cx - r1, cy - r1, cx + r1, cy + r1), colour)

    def poly(self, pts, colour):
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]

        def inside(x, y):
            c = False
            j = len(pts) - 1
            for i in range(len(pts)):
                xi, yi = pts[i]
                xj, yj = pts[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    c = not c
                j = i
            return c
        self.shape(inside, (min(xs), min(ys), max(xs), max(ys)), colour)

    def line(self, ax, ay, bx, by, width, colour):
        hw = width / 2.0
        dx, dy = bx - ax, by - ay
        ll = dx * dx + dy * dy or 1e-9

        def inside(x, y):
            t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
            qx, qy = ax + t * dx - x, ay + t * dy - y
            return qx * qx + qy * qy <= hw * hw
        self.shape(inside, (min(ax, bx) - hw, min(ay, by) - hw, max(ax, bx) + hw, max(ay, by) + hw), colour)

    def arc(self, cx, cy, r, a0, a1, width, colour):
        """Arc from angle a0 to a1 (degrees, clockwise on screen from 3 o'clock)."""
        hw = width / 2.0
        span = (a1 - a0) % 360

        def inside(x, y):
            d = math.hypot(x - cx, y - cy)
            if abs(d - r) > hw:
                return False
            a = math.degrees(math.atan2(y - cy, x - cx)) % 360
            return (a - a0) % 360 <= span
        self.shape(inside, (cx - r - hw, cy - r - hw, cx + r + hw, cy + r + hw), colour)

    def gradient(self, top, bottom, alpha_at=None):
        """Fills every pixel with a vertical gradient (pixel units), alpha from alpha_at(x, y)."""
        for y in range(self.h):
            t = y / max(1, self.h - 1)
            c = [top[i] + (bottom[i] - top[i]) * t for i in range(3)]
            for x in range(self.w):
                a = alpha_at(x, y) if alpha_at else 255
                self.px[y * self.w + x] = [c[0], c[1], c[2], a / 255.0]

    def bgra_bottom_up(self):
        out = bytearray()
        for y in range(self.h - 1, -1, -1):
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                out += bytes((clamp(b), clamp(g), clamp(r), clamp(a * 255)))
        return bytes(out)


def clamp(v):
    v = int(round(v))
    return 0 if v < 0 else 255 if v > 255 else v


# --- colours ---------------------------------------------------------------------------------
INK = (60, 64, 72)
PAPER = (252, 252, 250)
PAPER_EDGE = (120, 126, 136)
FOLDER = (240, 190, 70)
FOLDER_DARK = (196, 140, 30)
GREEN = (46, 160, 67)
GREEN_DARK = (25, 110, 45)
RED = (210, 50, 45)
BLUE = (40, 110, 200)
BLUE_DARK = (25, 70, 150)
GOLD = (230, 175, 40)
DISC = (205, 210, 220)
ORANGE = (240, 120, 30)
GREY = (130, 134, 142)


# --- parts of the pictures (16-unit grid) ---------------------------------------------------
def page(c, x0=3, y0=1, x1=13, y1=15):
    c.poly([(x0, y0), (x1 - 3, y0), (x1, y0 + 3), (x1, y1), (x0, y1)], PAPER_EDGE)
    c.poly([(x0 + 1, y0 + 1), (x1 - 3.5, y0 + 1), (x1 - 1, y0 + 3.5), (x1 - 1, y1 - 1), (x0 + 1, y1 - 1)], PAPER)
    c.poly([(x1 - 3.5, y0 + 0.5), (x1 - 0.5, y0 + 3.5), (x1 - 3.5, y0 + 3.5)], (200, 205, 215))


def text_lines(c, x0, x1, ys, colour=(150, 170, 200)):
    for y in ys:
        c.rect(x0, y, x1, y + 1, colour)


def folder(c, open_=False, x0=1, y0=3, x1=15, y1=14):
    c.rrect(x0, y0, x0 + 6, y0 + 3, 1, FOLDER_DARK)
    c.rrect(x0, y0 + 1.5, x1, y1, 1, FOLDER_DARK)
    if open_:
        c.rect(x0 + 1, y0 + 2.5, x1 - 1, y1 - 1, PAPER)
        c.poly([(x0 + 2.5, y0 + 5), (x1 + 0.5, y0 + 5), (x1 - 1.5, y1), (x0, y1)], FOLDER)
    else:
        c.rrect(x0 + 0.8, y0 + 3, x1 - 0.8, y1 - 0.8, 0.8, FOLDER)


def plus(c, cx, cy, s, colour=GREEN, edge=GREEN_DARK):
    c.circle(cx, cy, s, edge)
    c.circle(cx, cy, s - 0.8, colour)
    t = s * 0.28
    c.rect(cx - s * 0.6, cy - t, cx + s * 0.6, cy + t, (255, 255, 255))
    c.rect(cx - t, cy - s * 0.6, cx + t, cy + s * 0.6, (255, 255, 255))


def cross(c, colour=RED, w=3.0, m=3):
    c.line(m, m, 16 - m, 16 - m, w, colour)
    c.line(16 - m, m, m, 16 - m, w, colour)


def arrow(c, direction, colour=GREEN, edge=GREEN_DARK, cx=8, cy=8, s=6.5):
    """A block arrow pointing left, right, up or down."""
    pts = [(-s, 0), (0, -s), (0, -s * 0.4), (s, -s * 0.4), (s, s * 0.4), (0, s * 0.4), (0, s)]
    rot = {"left": (1, 0, 0, 1), "right": (-1, 0, 0, 1), "up": (0, 1, 1, 0), "down": (0, -1, -1, 0)}[direction]
    a, b, cc, d = rot
    # rot maps (x, y) -> (a x + b y, cc x + d y): "up" swaps so the tip is at -y.
    mapped = [(cx + a * x + b * y, cy + cc * x + d * y) for x, y in pts]
    c.poly(mapped, edge)
    k = 0.72
    inner = [(cx + (a * x + b * y) * k, cy + (cc * x + d * y) * k) for x, y in pts]
    c.poly(inner, colour)


def disc(c, cx=8, cy=8, r=7, tint=(170, 200, 240)):
    c.circle(cx, cy, r, GREY)
    c.circle(cx, cy, r - 0.7, DISC)
    c.shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= (r - 0.7) ** 2 and x - cx < (y - cy) * 0.6,
            (cx - r, cy - r, cx + r, cy + r), tint + (150,))
    c.circle(cx, cy, r * 0.32, GREY)
    c.circle(cx, cy, r * 0.2, (255, 255, 255, 0))
    c.circle(cx, cy, r * 0.18, (250, 250, 250))


def flame(c, cx, cy, s):
    c.poly([(cx, cy - s), (cx + s * 0.6, cy - s * 0.1), (cx + s * 0.45, cy + s * 0.6), (cx, cy + s * 0.8),
            (cx - s * 0.45, cy + s * 0.6), (cx - s * 0.6, cy - s * 0.1)], ORANGE)
    c.poly([(cx, cy - s * 0.3), (cx + s * 0.3, cy + s * 0.2), (cx, cy + s * 0.7), (cx - s * 0.3, cy + s * 0.2)],
           (255, 220, 80))


def padlock(c, x0=3, y0=1, s=1.0, colour=GOLD):
    c.arc(x0 + 5 * s, y0 + 6 * s, 3.2 * s, 180, 360, 1.6 * s, GREY)
    c.rect(x0 + 1.8 * s, y0 + 6 * s, x0 + 3.4 * s, y0 + 7 * s, GREY)
    c.rect(x0 + 6.6 * s, y0 + 6 * s, x0 + 8.2 * s, y0 + 7 * s, GREY)
    c.rrect(x0, y0 + 7 * s, x0 + 10 * s, y0 + 14 * s, 1.2 * s, (170, 120, 20))
    c.rrect(x0 + 0.8 * s, y0 + 7.8 * s, x0 + 9.2 * s, y0 + 13.2 * s, 0.8 * s, colour)
    c.circle(x0 + 5 * s, y0 + 10 * s, 1.1 * s, (120, 80, 10))


def floppy(c):
    c.rrect(2, 2, 14, 14, 1.2, BLUE_DARK)
    c.rrect(2.8, 2.8, 13.2, 13.2, 0.8, BLUE)
    c.rect(4.5, 2.8, 11.5, 7, (235, 240, 248))
    c.rect(9, 3.5, 10.5, 6.3, BLUE_DARK)
    c.rect(4.5, 9.5, 11.5, 13.2, (60, 70, 90))


def question(c, colour=(255, 255, 255)):
    c.arc(8, 6.3, 2.6, 180, 90, 1.9, colour)
    c.line(8, 8.9, 8, 10.3, 1.9, colour)
    c.circle(8, 12.6, 1.1, colour)


def info_i(c, colour=(255, 255, 255)):
    c.circle(8, 4.6, 1.2, colour)
    c.rect(7, 6.6, 9, 12.5, colour)
    c.rect(6, 11.5, 10, 12.7, colour)
    c.rect(6, 6.6, 8, 7.6, colour)


def round_badge(c, colour, edge):
    c.circle(8, 8, 7.3, edge)
    c.circle(8, 8, 6.5, colour)
    c.shape(lambda x, y: (x - 8) ** 2 + (y - 8) ** 2 <= 6.5 ** 2 and y < 7, (1, 1, 15, 8), (255, 255, 255, 50))


def gear(c, colour=GREY):
    for k in range(8):
        a = k * math.pi / 4
        c.line(8 + 4.2 * math.cos(a), 8 + 4.2 * math.sin(a), 8 + 6.8 * math.cos(a), 8 + 6.8 * math.sin(a), 2.4, colour)
    c.circle(8, 8, 5, colour)
    c.circle(8, 8, 2, (240, 240, 240))


def scissors(c):
    c.line(4.5, 1.5, 10.5, 10, 1.5, GREY)
    c.line(11.5, 1.5, 5.5, 10, 1.5, GREY)
    c.ring(4.5, 12, 1.5, 2.7, RED)
    c.ring(11.5, 12, 1.5, 2.7, RED)


def clipboard(c):
    c.rrect(2.5, 2.5, 13.5, 15, 1, (150, 100, 50))
    c.rect(4, 4.5, 12, 13.8, PAPER)
    c.rrect(5.5, 1.3, 10.5, 4.5, 0.8, GREY)
    text_lines(c, 5.5, 10.5, (7, 9.5, 12))


def house(c):
    c.poly([(8, 1.5), (15, 8), (13, 8), (13, 14.5), (3, 14.5), (3, 8), (1, 8)], (170, 60, 40))
    c.rect(4.2, 8, 11.8, 13.5, (245, 235, 210))
    c.rect(6.8, 9.5, 9.2, 13.5, (120, 80, 40))


def magnifier(c):
    c.line(10, 10, 14.3, 14.3, 2.6, (90, 70, 50))
    c.ring(6.5, 6.5, 3.6, 5.2, GREY)
    c.circle(6.5, 6.5, 3.7, (200, 225, 250, 170))


def music_note(c, x=2, colour=BLUE_DARK):
    c.circle(x + 2.5, 12.5, 2.1, colour)
    c.rect(x + 3.6, 3, x + 4.8, 12.5, colour)
    c.poly([(x + 3.6, 3), (x + 8.5, 1.8), (x + 8.5, 4.3), (x + 4.8, 5.4)], colour)


def check(c, colour=GREEN_DARK, w=2.2):
    c.line(3, 8.5, 6.5, 12, w, colour)
    c.line(6.5, 12, 13, 4, w, colour)


def view_grid(c):
    for x0 in (2, 9):
        for y0 in (2, 9):
            c.rrect(x0, y0, x0 + 5, y0 + 5, 0.8, BLUE_DARK)
            c.rect(x0 + 0.8, y0 + 0.8, x0 + 4.2, y0 + 4.2, (180, 210, 245))


def view_list(c):
    for y in (2.5, 6.5, 10.5):
        c.rect(2, y, 5, y + 3, BLUE)
        c.rect(6.5, y + 0.8, 14, y + 2.2, INK)


def convert(c):
    c.rrect(1, 1.5, 8, 9.5, 1, BLUE_DARK)
    c.rect(2, 2.5, 7, 8.5, (180, 210, 245))
    c.rrect(8, 6.5, 15, 14.5, 1, GREEN_DARK)
    c.rect(9, 7.5, 14, 13.5, (190, 235, 200))
    c.arc(8, 8, 5.5, 200, 250, 1.3, ORANGE)
    c.poly([(9.5, 12), (13, 13), (10, 15.5)], ORANGE)


def compress(c):
    c.rect(4, 5, 12, 11, (180, 140, 90))
    c.rect(4.8, 5.8, 11.2, 10.2, (230, 200, 150))
    c.rect(1, 1, 15, 3.2, GREY)
    c.rect(1, 12.8, 15, 15, GREY)
    c.rect(7, 3.2, 9, 5, INK)
    c.rect(7, 11, 9, 12.8, INK)


def drive(c, y0=10):
    c.rrect(1, y0, 15, y0 + 5, 1, (110, 114, 122))
    c.rect(2, y0 + 1, 14, y0 + 4, (180, 184, 192))
    c.rect(3, y0 + 2.1, 10, y0 + 2.9, INK)
    c.circle(12.5, y0 + 2.5, 0.8, GREEN)


def exit_door(c):
    c.rect(2, 1.5, 9.5, 14.5, (120, 80, 40))
    c.rect(3, 2.5, 8.5, 14.5, (190, 140, 80))
    c.circle(7.3, 8.5, 0.6, (240, 220, 120))
    arrow(c, "right", RED, (150, 30, 30), cx=11.5, cy=8, s=4)


def globe_arrows(c):
    c.arc(8, 8, 5.5, 200, 340, 2, GREEN)
    c.poly([(12.5, 1.8), (14.8, 6.6), (9.8, 6.5)], GREEN)
    c.arc(8, 8, 5.5, 20, 160, 2, BLUE)
    c.poly([(3.5, 14.2), (1.2, 9.4), (6.2, 9.5)], BLUE)


def palette_pic(c):
    c.circle(8, 8, 7, (160, 120, 70))
    c.circle(8, 8, 6.2, (235, 205, 160))
    c.circle(10.5, 10.5, 1.6, (255, 255, 255, 0))
    for cx, cy, col in ((5, 5.5, RED), (8.5, 4, GOLD), (11.5, 6, GREEN), (4.5, 9.5, BLUE)):
        c.circle(cx, cy, 1.4, col)


# --- the 72 images -----------------------------------------------------------------------------
def icon_new(c):
    page(c)
    text_lines(c, 5, 10, (7, 9.5, 12))
    c.circle(12.5, 3.5, 2.6, (255, 220, 60))
    c.circle(12.5, 3.5, 1.2, (255, 250, 200))


def icon_open(c):
    folder(c, open_=True)


def icon_save(c):
    floppy(c)


def icon_add(c):
    page(c, 2, 1, 11, 14)
    plus(c, 11, 11, 4.3)


def icon_delete(c):
    cross(c)


def icon_extract(c):
    folder(c, x0=1, y0=5, x1=15, y1=15)
    arrow(c, "down", GREEN, GREEN_DARK, cx=8, cy=5.5, s=5)


def icon_encrypt(c):
    padlock(c, 3, 1)


def icon_compress(c):
    compress(c)


def icon_burn(c):
    disc(c, 7, 9, 6.5)
    flame(c, 12, 5, 3.8)


def icon_mount(c):
    disc(c, 8, 6, 5.5)
    drive(c)


def icon_help(c):
    round_badge(c, BLUE, BLUE_DARK)
    question(c)


def icon_back(c):
    arrow(c, "left")


def icon_forward(c):
    arrow(c, "right")


def icon_up(c):
    folder(c, x0=1, y0=5, x1=15, y1=15)
    arrow(c, "up", GREEN, GREEN_DARK, cx=8, cy=7, s=5)


def icon_folders(c):
    c.rect(3, 4, 4, 13, GREY)
    c.rect(3, 12, 7, 13, GREY)
    c.rect(3, 7, 7, 8, GREY)
    folder(c, x0=1, y0=0.5, x1=8, y1=5.5)
    folder(c, x0=7, y0=5, x1=15, y1=10)
    folder(c, x0=7, y0=10.5, x1=15, y1=15.5)


def icon_play(c):
    c.poly([(4, 2), (14, 8), (4, 14)], GREEN_DARK)
    c.poly([(5, 3.8), (12.2, 8), (5, 12.2)], GREEN)


def icon_stop(c):
    c.rrect(3, 3, 13, 13, 1, (60, 60, 70))
    c.rect(4, 4, 12, 12, (110, 110, 125))


def icon_prev(c):
    c.rect(2.5, 3, 4.5, 13, INK)
    c.poly([(14, 3), (5, 8), (14, 13)], INK)


def icon_next(c):
    c.rect(11.5, 3, 13.5, 13, INK)
    c.poly([(2, 3), (11, 8), (2, 13)], INK)


def icon_track_up(c):
    arrow(c, "up", BLUE, BLUE_DARK)


def icon_track_down(c):
    arrow(c, "down", BLUE, BLUE_DARK)


def icon_file_new(c):
    icon_new(c)


def icon_folder(c):
    folder(c)


def icon_skin(c):
    palette_pic(c)


def icon_delete16(c):
    cross(c, RED, 2.6)


def icon_help16(c):
    icon_help(c)


def icon_about(c):
    round_badge(c, (80, 140, 210), BLUE_DARK)
    question(c)
    c.circle(12.5, 12.5, 3, GOLD)


def icon_home(c):
    house(c)


def icon_settings(c):
    gear(c)


def icon_properties(c):
    page(c)
    text_lines(c, 5, 11, (5, 7.5, 10, 12.5), INK)


def icon_copy(c):
    page(c, 1, 1, 10, 12)
    page(c, 6, 4, 15, 15)
    text_lines(c, 8, 13, (8, 10, 12))


def icon_paste(c):
    clipboard(c)


def icon_exit(c):
    exit_door(c)


def icon_burn16(c):
    icon_burn(c)


def icon_convert(c):
    convert(c)


def icon_add_audio(c):
    music_note(c)
    plus(c, 11.5, 11.5, 3.8)


def icon_copy_disc(c):
    disc(c, 6, 6, 5)
    disc(c, 10, 10, 5)


def icon_make_image(c):
    disc(c, 6, 6, 5.5)
    page(c, 8, 6, 15, 15.5)
    text_lines(c, 9.5, 12.5, (10, 12.5))


def icon_test_file(c):
    page(c)
    check(c)


def icon_new_folder(c):
    folder(c)
    c.circle(12.5, 3.5, 2.6, (255, 220, 60))
    c.circle(12.5, 3.5, 1.2, (255, 250, 200))


def icon_information(c):
    round_badge(c, BLUE, BLUE_DARK)
    info_i(c)


def icon_disc(c):
    disc(c)


def icon_arrow_down(c):
    c.poly([(0.5, 2.5), (7.5, 2.5), (4, 6.5)], (30, 30, 30))


def icon_check(c):
    check(c, (20, 20, 20), 2.0)


def icon_lock(c):
    padlock(c, 3, 1)


def icon_check_update(c):
    globe_arrows(c)


def icon_search(c):
    magnifier(c)


def face(c, top, bottom, alpha, rim):
    """An additive button face: rounded, light, stronger at the rim."""
    w, h = c.w, c.h
    radius = 3.5

    def alpha_at(x, y):
        cx = min(max(x + 0.5, radius), w - radius)
        cy = min(max(y + 0.5, radius), h - radius)
        d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
        if d > radius:
            return 0
        edge = min(x, y, w - 1 - x, h - 1 - y)
        return rim if edge == 0 else alpha
    c.gradient(top, bottom, alpha_at)


def face_hot(c):
    face(c, (120, 150, 200), (60, 90, 140), 70, 150)


def face_pressed(c):
    face(c, (40, 70, 120), (90, 120, 170), 110, 170)


def drop_part_hot(c):
    face_hot(c)
    for y in range(c.h):  # a thin separating line at the left
        p = c.px[y * c.w]
        if p[3] > 0:
            c.px[y * c.w] = [90, 110, 150, 0.75]


def drop_part_pressed(c):
    face_pressed(c)


def drop_part_pressed2(c):
    face(c, (30, 60, 110), (70, 100, 150), 130, 180)


def prop_face_hot(c):
    face(c, (130, 160, 200), (70, 100, 150), 80, 150)


def prop_face_pressed(c):
    face(c, (50, 80, 130), (100, 130, 180), 120, 170)


def burn_frame(k):
    def draw(c):
        # A disc turning under a laser beam; the lit track grows from frame to frame.
        c.unit = 1.0
        cx, cy, r = 25, 24, 21
        c.circle(cx, cy, r, GREY)
        c.circle(cx, cy, r - 1.2, DISC)
        start = k * 45
        c.arc(cx, cy, 14, start, start + 120, 9, (150, 190, 240, 200))
        c.arc(cx, cy, 14, start + 180, start + 240, 9, (240, 200, 150, 160))
        c.circle(cx, cy, 6.5, GREY)
        c.circle(cx, cy, 4, (250, 250, 250))
        c.line(47, 2, cx + 8, cy - 6, 2, (230, 40, 40, 220))
        c.circle(cx + 8, cy - 6, 2.2, (255, 120, 80, 230))
    return draw


def icon_cdrom48(c):
    c.unit = 1.0
    c.circle(25, 24, 21, GREY)
    c.circle(25, 24, 19.8, DISC)
    c.shape(lambda x, y: (x - 25) ** 2 + (y - 24) ** 2 <= 19.8 ** 2 and x - 25 < (y - 24) * 0.6,
            (4, 3, 46, 45), (170, 200, 240, 150))
    c.circle(25, 24, 6.5, GREY)
    c.circle(25, 24, 4, (250, 250, 250))


def logo(c):
    # The About banner: a deep blue band with a disc held in a binder ring.
    c.unit = 1.0
    c.gradient((30, 70, 150), (90, 150, 220))
    for k in range(12):
        x = 130 + k * 11
        c.line(x, 72, x + 40, 0, 4, (255, 255, 255, 18))
    c.circle(46, 36, 30, (220, 225, 235))
    c.circle(46, 36, 28.5, DISC)
    c.shape(lambda x, y: (x - 46) ** 2 + (y - 36) ** 2 <= 28.5 ** 2 and x - 46 < (y - 36) * 0.6,
            (17, 7, 75, 65), (170, 200, 240, 160))
    c.circle(46, 36, 9, GREY)
    c.circle(46, 36, 6, (60, 100, 170))
    c.ring(46, 36, 33, 37, (250, 200, 60))
    c.rrect(92, 26, 240, 31, 2, (255, 255, 255, 220))
    c.rrect(92, 38, 200, 42, 2, (255, 255, 255, 150))
    c.rrect(92, 48, 170, 51, 1.5, (255, 255, 255, 110))


# (file name, width, height, drawing)
IMAGES = [
    ("ToolbarOperNew.ico", 24, 24, icon_new),
    ("ToolbarOperOpen.ico", 24, 24, icon_open),
    ("ToolbarOperSave.ico", 24, 24, icon_save),
    ("ToolbarOperAdd.ico", 24, 24, icon_add),
    ("ToolbarOperDelete.ico", 24, 24, icon_delete),
    ("ToolbarOperExtract.ico", 24, 24, icon_extract),
    ("ToolbarOperEncrypt.ico", 24, 24, icon_encrypt),
    ("ToolbarOperCompress.ico", 24, 24, icon_compress),
    ("ToolbarOperBurn.ico", 24, 24, icon_burn),
    ("ToolbarOperMount.ico", 24, 24, icon_mount),
    ("ToolbarOperHelp.ico", 24, 24, icon_help),
    ("ToolbarBrowseBack.ico", 16, 16, icon_back),
    ("ToolbarBrowseForward.ico", 16, 16, icon_forward),
    ("ToolbarBrowseUp.ico", 16, 16, icon_up),
    ("ToolbarBrowseFolders.ico", 16, 16, icon_folders),
    ("ToolbarBrowseViewType.ico", 16, 16, view_grid),
    ("ToolbarAudioPlay.ico", 16, 16, icon_play),
    ("ToolbarAudioStop.ico", 16, 16, icon_stop),
    ("ToolbarAudioPrev.ico", 16, 16, icon_prev),
    ("ToolbarAudioNext.ico", 16, 16, icon_next),
    ("ToolbarAudioUp.ico", 16, 16, icon_track_up),
    ("ToolbarAudioDown.ico", 16, 16, icon_track_down),
    ("ToolbarAudioViewType.ico", 16, 16, view_list),
    ("Icon16_FileNew.ico", 16, 16, icon_file_new),
    ("Icon16_Folder.ico", 16, 16, icon_folder),
    ("Icon16_Skin.ico", 16, 16, icon_skin),
    ("Icon16_FileOpen.ico", 16, 16, icon_open),
    ("Icon16_ActionDelete.ico", 16, 16, icon_delete16),
    ("Icon16_Help.ico", 16, 16, icon_help16),
    ("Icon16_HelpAbout.ico", 16, 16, icon_about),
    ("Icon16_HelpHome.ico", 16, 16, icon_home),
    ("Icon16_Settings.ico", 16, 16, icon_settings),
    ("Icon16_FileSave.ico", 16, 16, icon_save),
    ("Icon16_Properties.ico", 16, 16, icon_properties),
    ("Icon16_EditCut.ico", 16, 16, scissors),
    ("Icon16_EditCopy.ico", 16, 16, icon_copy),
    ("Icon16_EditPaste.ico", 16, 16, icon_paste),
    ("Icon16_Exit.ico", 16, 16, icon_exit),
    ("Icon16_Burn.ico", 16, 16, icon_burn16),
    ("Icon16_Compress.ico", 16, 16, icon_compress),
    ("Icon16_Convert.ico", 16, 16, icon_convert),
    ("Icon16_Add.ico", 16, 16, icon_add),
    ("Icon16_AddAudio.ico", 16, 16, icon_add_audio),
    ("Icon16_CopyDisc.ico", 16, 16, icon_copy_disc),
    ("Icon16_MakeImage.ico", 16, 16, icon_make_image),
    ("Icon16_TestFile.ico", 16, 16, icon_test_file),
    ("Icon16_Extract.ico", 16, 16, icon_extract),
    ("Icon16_NewFolder.ico", 16, 16, icon_new_folder),
    ("Icon16_Information.ico", 16, 16, icon_information),
    ("Icon16_Disc.ico", 16, 16, icon_disc),
    ("ArrowDown.ico", 8, 8, icon_arrow_down),
    ("Icon16_Check.ico", 16, 16, icon_check),
    ("Icon16_Lock.ico", 16, 16, icon_lock),
    ("ToolbarEffectHot.ico", 60, 50, face_hot),
    ("ToolbarEffectPressed.ico", 60, 50, face_pressed),
    ("ToolbarEffectDropArrowHot.ico", 20, 50, drop_part_hot),
    ("ToolbarEffectDropArrowPressed1.ico", 20, 50, drop_part_pressed),
    ("ToolbarEffectDropArrowPressed2.ico", 20, 50, drop_part_pressed2),
    ("PropbarEffectHot.ico", 80, 27, prop_face_hot),
    ("PropbarEffectPressed.ico", 80, 27, prop_face_pressed),
] + [("BurnFrame%02d.ico" % (k + 1), 50, 48, burn_frame(k)) for k in range(8)] + [
    ("Icon48_Cdrom.ico", 50, 48, icon_cdrom48),
    ("Logo.ico", 256, 72, logo),
    ("Icon16_CheckUpdate.ico", 16, 16, icon_check_update),
    ("Icon16_Search.ico", 16, 16, icon_search),
]


def ico_file(w, h, bgra):
    mask_stride = ((w + 31) // 32) * 4
    mask = bytearray(mask_stride * h)
    for row in range(h):
        for x in range(w):
            if bgra[(row * w + x) * 4 + 3] == 0:
                mask[row * mask_stride + x // 8] |= 0x80 >> (x % 8)
    info = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(bgra) + len(mask), 0, 0, 0, 0)
    image = info + bgra + bytes(mask)
    entry = struct.pack("<BBBBHHII", w & 0xFF, h & 0xFF, 0, 0, 1, 32, len(image), 22)
    return struct.pack("<HHH", 0, 1, 1) + entry + image


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    assert len(IMAGES) == 72
    for name, w, h, draw in IMAGES:
        c = Canvas(w, h)
        draw(c)
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(ico_file(w, h, c.bgra_bottom_up()))


if __name__ == "__main__":
    main()
