#!/usr/bin/env python3
"""Re-splits a DAA, KVF or XDI volume set into two volumes cut halfway through its chunks.

Our writers take volumes of 128 KB and up, so a set of two they make holds at least 128 KB, and
a fuzz target walks all of it at every execution. A small image written as a "set" of one
volume (ztcmd convert -volsize) is cut here into two: the first file keeps the header, the
chunk table and about half the chunks, the second file gets the later-volume header and the
rest. The volume records, sizes and header CRCs are written as the writers write them, so the
result opens in the program like a set the writer split itself.

The stream of a set is the first file whole followed by every later file after its header; the
chunk table and every chunk address that stream, so cutting it elsewhere changes no address.

Usage: volume_set_seed.py [--first-size BYTES] FIRST_OUT FIRST_IN [LATER_IN...]
--first-size cuts there instead (re-splitting a set the writer made, at its own cut, gives it back).
FIRST_OUT and FIRST_IN are named NAME.part01.EXT (the naming the writer uses by default); the
second volume goes beside FIRST_OUT as NAME.part02.EXT.
"""
import struct
import sys
import zlib

LATER_HEADER = {'daa': 100, 'kvf': 100, 'xdi': 40}


def u32(data, at):
    return struct.unpack_from('<I', data, at)[0]


def put_u40(data, at, value):
    struct.pack_into('<IB', data, at, value & 0xFFFFFFFF, value >> 32)


def find_record(data, start, end, kind):
    """Offset of the first header-area record of `kind` (type, length, ...) between start and end."""
    at = start
    while at + 8 <= end:
        record_type, length = struct.unpack_from('<II', data, at)
        if length < 8 or at + length > end:
            break
        if record_type == kind:
            return at
        at += length
    raise SystemExit('volume_set_seed: no record of type %d in the header area' % kind)


def first_chunk(kind, head):
    """Where the chunk data begin in the stream: the first volume keeps everything before."""
    if kind == 'xdi':
        return u32(head, 20)
    return u32(head, 24) & 0xFFFFFF


def header_area(kind, head):
    """(start, end) of the records after the main header (DAA and KVF)."""
    return (76, u32(head, 16)) if kind == 'daa' else (77, u32(head, 16))


def fill_daa(first, later, sizes):
    start, end = header_area('daa', first)
    info = find_record(first, start, end, 1)
    table = find_record(first, start, end, 2)
    scheme = u32(first, info + 48)
    struct.pack_into('<II', first, info + 8, 2, 0)
    put_u40(first, info + 32, 0)
    put_u40(first, info + 40, sizes[0])
    struct.pack_into('<II', first, table + 8, 2, 1)
    for k, size in enumerate(sizes):
        put_u40(first, table + 16 + 5 * k, size)
    # A later volume's header, then its own volume record counting the volumes up to it.
    later[0:8] = b'DAA VOL\0'
    struct.pack_into('<I', later, 16, 100)
    struct.pack_into('<I', later, 36, zlib.crc32(bytes(later[0:36])))
    struct.pack_into('<IIII', later, 40, 1, 60, 2, 1)
    put_u40(later, 40 + 32, sizes[0])
    put_u40(later, 40 + 40, sizes[1])
    struct.pack_into('<I', later, 40 + 48, scheme)


def fill_kvf(first, later, sizes):
    start, end = header_area('kvf', first)
    info = find_record(first, start, end, 1)
    table = find_record(first, start, end, 2)
    scheme = u32(first, info + 48)
    for volume, k, at in ((first, 0, info), (later, 1, 40)):
        struct.pack_into('<IIII', volume, at, 1, 60, 2, k)
        struct.pack_into('<QQI', volume, at + 32, sum(sizes[:k]), sizes[k], scheme)
    struct.pack_into('<II', first, table + 8, 2, 1)
    for k, size in enumerate(sizes):
        put_u40(first, table + 16 + 5 * k, size)
    # The main header gives the bytes of all volumes together, under its CRC.
    struct.pack_into('<Q', first, 49, sum(sizes))
    struct.pack_into('<I', first, 73, zlib.crc32(bytes(first[0:73])))
    later[0:8] = b'KVF VOL\0'
    struct.pack_into('<I', later, 16, 100)
    struct.pack_into('<I', later, 36, zlib.crc32(bytes(later[0:36])))


def fill_xdi(first, later, sizes):
    header_size = u32(first, 4)
    struct.pack_into('<HQ', first, 55, 2, sizes[0])
    struct.pack_into('<Q', first, 45, sum(sizes))
    struct.pack_into('<I', first, 8, 0)
    struct.pack_into('<I', first, 8, zlib.crc32(bytes(first[0:header_size])))
    later[0:4] = b'XDI\0'
    struct.pack_into('<IIIIIQQ', later, 4, 40, 0, 1, 3, 40, sizes[0], sizes[1])
    struct.pack_into('<I', later, 8, zlib.crc32(bytes(later[0:40])))


def part_name(first_name, number):
    marker = '.part01.'
    at = first_name.lower().rfind(marker)
    if at < 0:
        raise SystemExit('volume_set_seed: %s is not named NAME.part01.EXT' % first_name)
    return first_name[:at] + '.part%02d.' % number + first_name[at + len(marker):]


def main():
    args = sys.argv[1:]
    first_size = None
    if args[:1] == ['--first-size'] and len(args) > 1:
        first_size, args = int(args[1]), args[2:]
    if len(args) < 2:
        raise SystemExit(__doc__)
    out_first, inputs = args[0], args[1:]
    kind = out_first.rsplit('.', 1)[-1].lower()
    if kind not in LATER_HEADER:
        raise SystemExit('volume_set_seed: %s is not a DAA, KVF or XDI name' % out_first)
    skip = LATER_HEADER[kind]
    files = [open(name, 'rb').read() for name in inputs]
    stream = files[0] + b''.join(data[skip:] for data in files[1:])
    begin = first_chunk(kind, stream)
    if not 0 < begin < len(stream) - 1:
        raise SystemExit('volume_set_seed: the set holds no chunk data to cut')
    cut = begin + (len(stream) - begin) // 2 if first_size is None else first_size
    if not begin <= cut < len(stream):
        raise SystemExit('volume_set_seed: the first volume must hold the header and the chunk table')
    first = bytearray(stream[:cut])
    later = bytearray(skip) + stream[cut:]
    sizes = [len(first), len(later)]
    {'daa': fill_daa, 'kvf': fill_kvf, 'xdi': fill_xdi}[kind](first, later, sizes)
    with open(out_first, 'wb') as out:
        out.write(first)
    with open(part_name(out_first, 2), 'wb') as out:
        out.write(later)


if __name__ == '__main__':
    main()
