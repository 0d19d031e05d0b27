#!/usr/bin/env python3
"""Writes ISZ compressed images of a given 2048-byte-sector image, for the ISZ reader's tests.

Format written (little-endian): a 48-byte header ("IsZ!", header size, version, serial, sector
size, total sectors, password type, segment size, chunk count, chunk size, pointer length 3,
segment number, offsets of the chunk pointer table, of the segment table and of the data); the
chunk pointer table (3 bytes a chunk: 22-bit stored length, 2-bit kind 0 zeros / 0x40 raw / 0x80
zlib / 0xC0 bzip2); the segment table of a split image (24-byte entries: file size, chunk count,
first chunk, offset of its first whole chunk, bytes of its last chunk carried into the next file;
an entry of chunk count 0 ends it); then the chunks. Both tables are masked: every byte XORed
with the complement of byte (i mod 4) of "IsZ!". bzip2 chunks may carry "ISz" in place of "BZh".
With a password every stored chunk is AES-encrypted block by block (ECB; a trailing partial block
stays clear) with the password zero-padded to 16, 24 or 32 bytes.

A split image is one byte stream (header, tables, chunks) cut at the segment size, every later
file starting with a copy of the header; an uncompressed image has no pointer table and its
split files follow the same rule. Part names: "x.isz", "x.i01", "x.i02" ... or ".part01.isz",
".part02.isz" ... or ".part001.isz" ...
"""
import argparse
import bz2
import struct
import sys
import zlib

MAGIC = b"IsZ!"
HEADER_SIZE = 48
KIND_BITS = {"zero": 0x00, "raw": 0x40, "zlib": 0x80, "bzip2": 0xC0}


def mask(table):
    return bytes(b ^ (~MAGIC[i % 4] & 0xFF) for i, b in enumerate(table))


def encrypt(data, key):
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    whole = len(data) // 16 * 16
    if whole == 0:
        return data
    encryptor = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return encryptor.update(data[:whole]) + encryptor.finalize() + data[whole:]


def header(args, total_sectors, chunk_count, pointer_offset, segment_offset, data_offset, segment_number):
    return (MAGIC + struct.pack("<BBIHIBQIIBBIIIB", HEADER_SIZE, 1, 0x12345678, 2048, total_sectors,
                                args.password_type if args.password else 0, args.segment_size, chunk_count,
                                args.chunk_size, 3, segment_number, pointer_offset, segment_offset, data_offset, 0))


def encode_chunks(image, args):
    kinds = args.kinds.split(",")
    key = None
    if args.password:
        length = {3: 24, 4: 32}.get(args.password_type, 16)
        key = args.password.encode("latin-1")[:length].ljust(length, b"\x00")
    chunks = []
    index = 0
    for start in range(0, len(image), args.chunk_size):
        data = image[start:start + args.chunk_size]
        if args.pad_last_chunk and start + args.chunk_size >= len(image):
            # Some writers compress the last chunk at the full chunk size.
            if len(data) == args.chunk_size:
                sys.exit("--pad-last-chunk: the image ends on a chunk boundary; pick another chunk size")
            data = data.ljust(args.chunk_size, b"\x00")
        if data.count(0) == len(data):
            chunks.append(("zero", b""))
            continue
        kind = kinds[index % len(kinds)]
        if kind == "raw":
            stored = data
        elif kind == "zlib":
            stored = zlib.compress(data, 9)
        else:
            stored = bz2.compress(data, 9)
            if args.bzip_signature == "isz" or (args.bzip_signature == "mixed" and index % 2 == 0):
                stored = b"ISz" + stored[3:]
        index += 1
        if key is not None:
            stored = encrypt(stored, key)
        assert len(stored) < (1 << 22)
        chunks.append((kind, stored))
    return chunks


def part_name(base, naming, n):
    if naming == "part01":
        return "%s.part%02d.isz" % (base, n + 1)
    if naming == "part001":
        return "%s.part%03d.isz" % (base, n + 1)
    return "%s.i%02d" % (base, n) if n else base + ".isz"


def write_files(base, naming, contents):
    names = []
    for n, data in enumerate(contents):
        name = part_name(base, naming, n)
        with open(name, "wb") as f:
            f.write(data)
        names.append(name)
    return names


def build_uncompressed(image, args):
    total = len(image) // 2048
    count = (len(image) + args.chunk_size - 1) // args.chunk_size
    stream = header(args, total, count, 0, 0, HEADER_SIZE, 0) + image
    if not args.segment_size or len(stream) <= args.segment_size:
        return [stream]
    contents = [stream[:args.segment_size]]
    pos = args.segment_size
    number = 1
    while pos < len(stream):
        piece = stream[pos:pos + args.segment_size - HEADER_SIZE]
        contents.append(header(args, total, count, 0, 0, HEADER_SIZE, number) + piece)
        pos += len(piece)
        number += 1
    return contents


def build_compressed(image, args):
    total = len(image) // 2048
    chunks = encode_chunks(image, args)
    pointers = b"".join(struct.pack("<H", len(s) & 0xFFFF) + bytes([((len(s) >> 16) & 0x3F) | KIND_BITS[k]])
                        for k, s in chunks)
    body = b"".join(s for _, s in chunks)
    pointer_offset = HEADER_SIZE
    if not args.segment_size:
        data_offset = pointer_offset + len(pointers)
        return [header(args, total, len(chunks), pointer_offset, 0, data_offset, 0) + mask(pointers) + body]
    files = 2
    while True:
        segment_offset = pointer_offset + len(pointers)
        data_offset = segment_offset + (files + 1) * 24
        stream_length = data_offset + len(body)
        later = args.segment_size - HEADER_SIZE
        needed = 1 + max(0, (stream_length - args.segment_size + later - 1) // later)
        if needed == files:
            break
        files = needed
    # Stream position of every chunk, and of every file's first stream byte.
    starts = []
    pos = data_offset
    for _, stored in chunks:
        starts.append(pos)
        pos += len(stored)
    file_starts = [0] + [args.segment_size + i * later for i in range(files - 1)]
    file_ends = file_starts[1:] + [stream_length]
    entries = []
    for i in range(files):
        inside = [c for c in range(len(chunks)) if file_starts[i] <= starts[c] < file_ends[i]]
        assert inside, "segment size too small for the chunks"
        last = inside[-1]
        carried = max(0, starts[last] + len(chunks[last][1]) - file_ends[i])
        first_offset = starts[inside[0]] - file_starts[i] + (HEADER_SIZE if i else 0)
        size = file_ends[i] - file_starts[i] + (HEADER_SIZE if i else 0)
        entries.append(struct.pack("<QIIII", size, len(inside), inside[0], first_offset, carried))
    entries.append(b"\x00" * 24)
    stream = (header(args, total, len(chunks), pointer_offset, segment_offset, data_offset, 0) + mask(pointers) +
              mask(b"".join(entries)) + body)
    assert len(stream) == stream_length
    contents = []
    for i in range(files):
        piece = stream[file_starts[i]:file_ends[i]]
        if i:
            piece = header(args, total, len(chunks), pointer_offset, segment_offset, data_offset, i) + piece
        contents.append(piece)
    return contents


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("base", help="output path without the .isz extension")
    parser.add_argument("--kinds", default="zlib,bzip2,raw")
    parser.add_argument("--chunk-size", type=int, default=65536)
    parser.add_argument("--uncompressed", action="store_true", help="no chunk pointer table")
    parser.add_argument("--pad-last-chunk", action="store_true", help="compress the last chunk as a whole chunk")
    parser.add_argument("--bzip-signature", choices=("bzh", "isz", "mixed"), default="mixed")
    parser.add_argument("--password")
    parser.add_argument("--password-type", type=int, default=1)
    parser.add_argument("--segment-size", type=int, default=0)
    parser.add_argument("--naming", choices=("i", "part01", "part001"), default="i")
    args = parser.parse_args()
    with open(args.image, "rb") as f:
        image = f.read()
    if len(image) % 2048:
        sys.exit("the image must hold whole 2048-byte sectors")
    contents = build_uncompressed(image, args) if args.uncompressed else build_compressed(image, args)
    for name in write_files(args.base, args.naming, contents):
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
