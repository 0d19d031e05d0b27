#!/usr/bin/env python3
"""Reads CD-TEXT packs (a file of 18-byte packs, no header) with libcdio and prints what it
understood: one line per string, "track<TAB>field<TAB>text" with the text as UTF-8.

  cdtext_libcdio.py PACKS LAST_TRACK
"""
import ctypes
import ctypes.util
import sys

FIELDS = ["TITLE", "PERFORMER", "SONGWRITER", "COMPOSER", "MESSAGE", "ARRANGER", "ISRC", "UPC_EAN", "GENRE",
          "DISCID"]


def main():
    name = ctypes.util.find_library("cdio") or "libcdio.so.19"
    cdio = ctypes.CDLL(name)
    cdio.cdtext_init.restype = ctypes.c_void_p
    cdio.cdtext_data_init.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
    cdio.cdtext_data_init.restype = ctypes.c_int
    cdio.cdtext_get_const.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint8]
    cdio.cdtext_get_const.restype = ctypes.c_char_p
    cdio.cdtext_destroy.argtypes = [ctypes.c_void_p]
    data = open(sys.argv[1], "rb").read()
    last = int(sys.argv[2])
    text = cdio.cdtext_init()
    if cdio.cdtext_data_init(text, data, len(data)) != 0:
        print("cdtext_data_init failed", file=sys.stderr)
        return 1
    for track in range(0, last + 1):
        for number, field in enumerate(FIELDS):
            value = cdio.cdtext_get_const(text, number, track)
            if value:
                sys.stdout.write("%d\t%s\t%s\n" % (track, field, value.decode("utf-8")))
    cdio.cdtext_destroy(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
