#!/usr/bin/env python3
"""Writes a UIF compressed image of a stored-sector stream, for the UIF reader's tests.

Format written (little-endian): the runs' stored bytes, then the block table: a 16-byte header
("blhr", size = length of the zlib stream + 8, a u32 left 0, entry count) and one zlib stream of
24-byte entries (stored offset u64, stored length u32, first sector u32, sector count u32, type
u32: 1 raw, 3 zeros, 5 zlib), then the 64-byte trailer: "bbis" with the image's sector size at
offset 20 and the table offset (u64) at offset 28.

The input is the image as the UIF stores it: 2048-byte sectors, or raw 2352-byte sectors. With
--skipped-entry an entry of type 4 describing bytes that are not part of the image is put in
after the first run; readers must skip it.
"""
import argparse
import struct
import sys
import zlib


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("stream")
    parser.add_argument("output")
    parser.add_argument("--sector-size", type=int, default=2048)
    parser.add_argument("--run-sectors", type=int, default=32)
    parser.add_argument("--kinds", default="zlib,raw")
    parser.add_argument("--skipped-entry", type=int, choices=(4, 6))
    parser.add_argument("--large-run", action="store_true", help="the last run as one zlib run of 1 MB or more")
    args = parser.parse_args()
    with open(args.stream, "rb") as f:
        stream = f.read()
    size = args.sector_size
    if len(stream) % size:
        sys.exit("the stream must hold whole sectors")
    sectors = len(stream) // size
    kinds = args.kinds.split(",")
    out = bytearray(b"\x5A" * 64)  # some bytes before the first run
    entries = []
    index = 0
    start = 0
    while start < sectors:
        count = min(args.run_sectors, sectors - start)
        if args.large_run and start + count < sectors and (sectors - start) * size >= (1 << 20):
            count = sectors - start
        data = stream[start * size:(start + count) * size]
        if data.count(0) == len(data):
            entries.append(struct.pack("<QIIII", 0, 0, start, count, 3))
        else:
            kind = "zlib" if args.large_run and count == sectors - start else kinds[index % len(kinds)]
            index += 1
            stored = zlib.compress(data, 9) if kind == "zlib" else data
            entries.append(struct.pack("<QIIII", len(out), len(stored), start, count, 5 if kind == "zlib" else 1))
            out.extend(stored)
        if args.skipped_entry and len(entries) == 1:
            junk = b"\xEE" * size
            entries.append(struct.pack("<QIIII", len(out), len(junk), 0, 1, args.skipped_entry))
            out.extend(junk)
        start += count
    table = zlib.compress(b"".join(entries), 9)
    table_offset = len(out)
    out.extend(b"blhr" + struct.pack("<III", len(table) + 8, 0, len(entries)) + table)
    trailer = bytearray(64)
    trailer[0:4] = b"bbis"
    struct.pack_into("<I", trailer, 20, size)
    struct.pack_into("<Q", trailer, 28, table_offset)
    out.extend(trailer)
    with open(args.output, "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
