#!/usr/bin/env python3
# Writes a copy of an input of the drive_reads or writer_faults target that ends with failing ranges
# (fuzz/failing_reads.h): byte ranges of the image file that cannot be read once the image
# is open, one in the middle of its data and one near its end.
# Usage: add_failing_ranges.py INPUT IMAGE_BYTES OUT
import struct
import sys

MARKER = b'VBFR'

data = open(sys.argv[1], 'rb').read()
size = int(sys.argv[2])
ranges = [(size * 45 // 100, 3000), (size * 80 // 100, 1)]
trailer = b''.join(struct.pack('<II', offset, length) for offset, length in ranges)
open(sys.argv[3], 'wb').write(data + trailer + bytes([len(ranges)]) + MARKER)
