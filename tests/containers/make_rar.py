#!/usr/bin/env python3
"""Writes small RAR archives for the comment tests (no RAR writer exists on this platform).

usage: make_rar.py KIND OUT [COMMENT]
       make_rar.py rar5-volumes PREFIX FOLDER VOLUME_BYTES

KIND is one of
  rar4-cmt       RAR 4: main header, a stored "CMT" sub-block, one stored file, end block
  rar4-embedded  RAR 2.x style: the comment block embedded in the main header (flag 0x0002)
  rar4-plain     RAR 4 without a comment
  rar4-volume    RAR 4 first volume of a set (main header flags 0x0001 and 0x0100), no comment
  rar5-cmt       RAR 5: main header, a stored "CMT" service header, one stored file, end
  rar5-plain     RAR 5 without a comment

rar5-volumes writes every file below FOLDER (named FOLDER's last component/relative path), stored,
into PREFIX.part1.rar, PREFIX.part2.rar, ...: each volume holds at most VOLUME_BYTES of file
data, and a file that does not fit goes on in the next volume under a header of its own, as RAR
splits files (the CRC of a part that is not the last is that of its own bytes).

COMMENT is given with Python escapes (for example 'abc\\x1amore'); every file holds
hello.txt = b"hello rar\\n". Layouts follow RarLab's technical notes for RAR 2.x-4.x and 5.0.
"""
import struct
import sys
import zlib

FILE_NAME = b"hello.txt"
FILE_DATA = b"hello rar\n"
DOS_TIME = (2021 - 1980) << 25 | 3 << 21 | 4 << 16 | 5 << 11 | 6 << 5 | 4


def crc16(data):
    return zlib.crc32(data) & 0xFFFF


def rar4_block(kind, flags, body, crc_len=None):
    """A block: CRC-16 of the header from its type byte (of crc_len header bytes when given)."""
    size = 7 + len(body)
    header = struct.pack("<BHH", kind, flags, size) + body
    crc = crc16(header[: (crc_len - 2) if crc_len else len(header)])
    return struct.pack("<H", crc) + header


def rar4_file_like(kind, name, data, flags=0x8000):
    body = struct.pack("<IIBIIBBHI", len(data), len(data), 2, zlib.crc32(data), DOS_TIME, 29, 0x30, len(name), 0x20)
    return rar4_block(kind, flags, body + name) + data


def rar4(kind, comment):
    out = b"Rar!\x1a\x07\x00"
    if kind == "rar4-embedded":
        comm_fixed = struct.pack("<HBBH", len(comment), 20, 0x30, crc16(comment))
        comm_header = struct.pack("<BHH", 0x75, 0, 13 + len(comment)) + comm_fixed
        comm = struct.pack("<H", crc16(comm_header)) + comm_header + comment
        main_body = struct.pack("<HI", 0, 0) + comm
        out += rar4_block(0x73, 0x0002, main_body, crc_len=13)
    elif kind == "rar4-volume":
        out += rar4_block(0x73, 0x0101, struct.pack("<HI", 0, 0))
    else:
        out += rar4_block(0x73, 0, struct.pack("<HI", 0, 0))
        if kind == "rar4-cmt":
            out += rar4_file_like(0x7A, b"CMT", comment)
    out += rar4_file_like(0x74, FILE_NAME, FILE_DATA)
    out += rar4_block(0x7B, 0x4000, b"")
    return out


def vint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def rar5_header(kind, flags, fields, data_size=None):
    body = vint(kind) + vint(flags)
    if data_size is not None:
        body += vint(data_size)
    body += fields
    sized = vint(len(body)) + body
    return struct.pack("<I", zlib.crc32(sized)) + sized


def rar5_file_like(kind, name, data):
    fields = vint(0x0004) + vint(len(data)) + vint(0x20) + struct.pack("<I", zlib.crc32(data))
    fields += vint(0) + vint(0) + vint(len(name)) + name
    return rar5_header(kind, 0x0002, fields, len(data)) + data


def rar5(kind, comment):
    out = b"Rar!\x1a\x07\x01\x00"
    out += rar5_header(1, 0, vint(0))
    if kind == "rar5-cmt":
        out += rar5_file_like(3, b"CMT", comment)
    out += rar5_file_like(2, FILE_NAME, FILE_DATA)
    out += rar5_header(5, 0, vint(0))
    return out


def rar5_part(name, data, whole, first, last):
    """One part of a stored file: the data flags say whether it goes on before and after."""
    flags = 0x0002 | (0 if first else 0x0008) | (0 if last else 0x0010)
    crc = zlib.crc32(whole) if last else zlib.crc32(data)
    fields = vint(0x0004) + vint(len(whole)) + vint(0x20) + struct.pack("<I", crc)
    fields += vint(0) + vint(0) + vint(len(name)) + name
    return rar5_header(2, flags, fields, len(data)) + data


def rar5_volumes(prefix, folder, volume_bytes):
    import os
    base = os.path.basename(os.path.normpath(folder))
    files = []
    for root, _, names in os.walk(folder):
        for n in sorted(names):
            full = os.path.join(root, n)
            rel = os.path.relpath(full, os.path.dirname(os.path.normpath(folder)))
            files.append((rel.encode(), open(full, "rb").read()))
    volumes, current, room = [], b"", volume_bytes
    for name, whole in files:
        at = 0
        while True:
            take = min(room, len(whole) - at)
            last = at + take == len(whole)
            current += rar5_part(name, whole[at:at + take], whole, at == 0, last)
            at += take
            room -= take
            if last:
                break
            volumes.append(current)
            current, room = b"", volume_bytes
    volumes.append(current)
    for i, body in enumerate(volumes):
        archive_flags = 0x0001 | (0x0002 if i else 0)
        main = vint(archive_flags) + (vint(i) if i else b"")
        end_flags = 0x0001 if i + 1 < len(volumes) else 0
        data = b"Rar!\x1a\x07\x01\x00" + rar5_header(1, 0, main) + body + rar5_header(5, 0, vint(end_flags))
        with open("%s.part%d.rar" % (prefix, i + 1), "wb") as f:
            f.write(data)


def main():
    if sys.argv[1] == "rar5-volumes":
        rar5_volumes(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    kind, path = sys.argv[1], sys.argv[2]
    comment = sys.argv[3].encode("latin-1").decode("unicode_escape").encode("latin-1") if len(sys.argv) > 3 else b""
    data = rar5(kind, comment) if kind.startswith("rar5") else rar4(kind, comment)
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
