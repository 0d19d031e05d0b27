#!/usr/bin/env python3
"""Damages one folder of an ISO 9660 image: the big-endian copy of the folder's extent in its
record in the root directory is changed, so the two copies no longer agree; with "past-end",
both copies point past the end of the file instead, as in an image cut short.

Usage: damage_iso_folder.py IMAGE NAME [past-end]
"""
import struct
import sys


def main():
    path, name = sys.argv[1], sys.argv[2].encode()
    past_end = len(sys.argv) > 3 and sys.argv[3] == "past-end"
    with open(path, "r+b") as image:
        image.seek(16 * 2048)
        pvd = image.read(2048)
        if pvd[1:6] != b"CD001":
            sys.exit("no primary volume descriptor")
        root = pvd[156:190]
        extent, length = struct.unpack_from("<I", root, 2)[0], struct.unpack_from("<I", root, 10)[0]
        image.seek(extent * 2048)
        directory = image.read(length)
        at = 0
        while at < len(directory):
            size = directory[at]
            if size == 0:
                at = (at // 2048 + 1) * 2048
                continue
            name_length = directory[at + 32]
            if directory[at + 33:at + 33 + name_length] == name:
                if past_end:
                    image.seek(0, 2)
                    beyond = image.tell() // 2048 + 1000
                    image.seek(extent * 2048 + at + 2)
                    image.write(struct.pack("<I", beyond) + struct.pack(">I", beyond))
                    return 0
                big = struct.unpack_from(">I", directory, at + 6)[0]
                image.seek(extent * 2048 + at + 6)
                image.write(struct.pack(">I", big ^ 0x00FF0000))
                return 0
            at += size
    sys.exit("no folder named %s in the root" % name.decode())


if __name__ == "__main__":
    sys.exit(main())
