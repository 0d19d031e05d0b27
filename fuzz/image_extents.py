#!/usr/bin/env python3
# Writes an image in the form the extents-reading fuzz targets read: only its non-zero parts, as
# extents of 512-byte sectors. Each extent: u32 first sector, u16 sector count (little-endian);
# with bit 15 of the count set one byte follows that fills those sectors, else the sectors'
# bytes follow. The image ends with its last extent; everything between is zeros. An image whose
# size is no whole number of sectors ends with its last sector as a data extent cut to that size.
# Usage: image_extents.py IMAGE OUT
import struct
import sys

SECTOR = 512
MAX_RUN = 0x7FFF

image = open(sys.argv[1], 'rb').read()
partial = len(image) % SECTOR
if partial:
    image += bytes(SECTOR - len(image) % SECTOR)
sectors = [image[i:i + SECTOR] for i in range(0, len(image), SECTOR)]


def fill_byte(sector):
    # The byte a sector is made of alone, or None.
    return sector[0] if sector.count(sector[0]) == SECTOR else None


out = bytearray()
i = 0
# A partial last sector is written alone, as data, below.
whole = len(sectors) - 1 if partial else len(sectors)
while i < whole:
    fill = fill_byte(sectors[i])
    if fill == 0 and i != len(sectors) - 1:
        i += 1
        continue
    start = i
    if fill is not None:
        # A run of sectors made of one byte (the last sector always gives the image its end).
        while i < whole and i - start < MAX_RUN and sectors[i] == sectors[start]:
            i += 1
        out += struct.pack('<IHB', start, (i - start) | 0x8000, fill)
        continue
    while i < whole and i - start < MAX_RUN and fill_byte(sectors[i]) is None:
        i += 1
    out += struct.pack('<IH', start, i - start) + b''.join(sectors[start:i])
if partial:
    out += struct.pack('<IH', whole, 1) + sectors[whole][:partial]
open(sys.argv[2], 'wb').write(out)
