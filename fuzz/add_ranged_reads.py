#!/usr/bin/env python3
# Writes a copy of a family target's input that ends with ranged reads (fuzz_support.h): every
# entry is then read at these ranges too, across sector, cluster, chunk and block boundaries,
# and compared with its sequential read.
# Usage: add_ranged_reads.py INPUT OUT
import struct
import sys

MARKER = b'VBRR'
# (offset, length): the offset is taken modulo the bytes read of each entry.
READS = [(1, 3000), (511, 1030), (2047, 2), (4095, 8194), (12287, 20000), (32767, 65535), (0xFFFFFFFF, 100)]

data = open(sys.argv[1], 'rb').read()
trailer = b''.join(struct.pack('<IH', offset, length) for offset, length in READS)
open(sys.argv[2], 'wb').write(data + trailer + bytes([len(READS)]) + MARKER)
