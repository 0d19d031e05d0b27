#!/usr/bin/env python3
"""Independent reader of the diagnostic log, for the tests.

usage: log_decode.py LOG [--blocks]

Each block is a chunked deflate stream: u32 total (its byte 3 replaced by the block's key
byte), then {u32 length, raw deflate data} chunks and a u32 0, where every byte from offset 4
on is XOR-ed with a key byte that advances by STEP after each byte. The log ends where a
block's 24-bit total is 0 (the 8 zero bytes behind the last block). Writes the decoded text
bytes to stdout; with --blocks writes one line "offset key total streamlength" per block
instead.
"""
import struct
import sys
import zlib

STEP = 0x3B


def decode(data):
    pos = 0
    blocks = []
    text = b""
    while pos + 8 <= len(data):
        total = data[pos] | data[pos + 1] << 8 | data[pos + 2] << 16
        if total == 0:
            break
        key = data[pos + 3]
        start = pos
        cur = pos + 4

        def take(n):
            nonlocal cur, key
            if cur + n > len(data):
                raise SystemExit("block at %d runs past the end" % start)
            out = bytearray()
            for b in data[cur:cur + n]:
                out.append(b ^ key)
                key = (key + STEP) & 0xFF
            cur += n
            return bytes(out)

        block_key = data[pos + 3]
        plain = b""
        while True:
            (n,) = struct.unpack("<I", take(4))
            if n == 0:
                break
            d = zlib.decompressobj(-15)
            piece = d.decompress(take(n)) + d.flush()
            if not d.eof or d.unused_data:
                raise SystemExit("chunk at %d is not one whole deflate stream" % cur)
            plain += piece
        if len(plain) != total:
            raise SystemExit("block at %d: total %d, inflated %d" % (start, total, len(plain)))
        blocks.append((start, block_key, total, cur - start))
        text += plain
        pos = cur
    return blocks, text, pos


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    blocks, text, end = decode(data)
    if "--blocks" in sys.argv:
        for b in blocks:
            print("%d %d %d %d" % b)
        print("end %d size %d" % (end, len(data)))
    else:
        sys.stdout.buffer.write(text)


if __name__ == "__main__":
    main()
