#!/usr/bin/env python3
"""Rewrites one file of a UDF image (one physical partition, as genisoimage and mkudffs make it)
as a fragmented file: its data, split into PIECES extents, is laid back into the same blocks in
reverse order, and its file entry lists the extents in file order, as a file written into the
holes of a full volume has them. Every extent but the last is a whole number of blocks. The file
entry gets its CRC and tag checksum again.

Usage: fragment_udf_file.py IMAGE NAME PIECES   (NAME as the root folder records it)
"""
import struct
import sys

SECTOR = 2048
TAG_PARTITION = 5
TAG_FILE_IDENTIFIER = 257
TAG_FILE_ENTRY = 261
TAG_EXTENDED_FILE_ENTRY = 266


def crc16(block):
    crc = 0
    for byte in block:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def seal(data, at, length):
    # The descriptor CRC covers the bytes after the 16-byte tag; the tag checksum its other bytes.
    struct.pack_into('<HH', data, at + 8, crc16(data[at + 16:at + length]), length - 16)
    data[at + 4] = (sum(data[at:at + 4]) + sum(data[at + 5:at + 16])) & 0xFF


def tag(data, at):
    return struct.unpack_from('<H', data, at)[0]


def decode_name(raw):
    if not raw:
        return ''
    if raw[0] == 8:
        return raw[1:].decode('latin-1')
    return raw[1:].decode('utf-16-be')


def partition_start(data):
    for at in range(0, len(data), SECTOR):
        if tag(data, at) == TAG_PARTITION:
            return struct.unpack_from('<I', data, at + 188)[0]
    sys.exit('no partition descriptor')


def file_entry_block(data, name):
    """The partition block of the file entry a file identifier named NAME points at."""
    for sector in range(0, len(data), SECTOR):
        at = sector
        # File identifiers run on across a folder's sector; each is padded to 4 bytes.
        while at + 38 <= min(len(data), sector + SECTOR) and tag(data, at) == TAG_FILE_IDENTIFIER:
            name_length = data[at + 19]
            use_length = struct.unpack_from('<H', data, at + 36)[0]
            block = struct.unpack_from('<I', data, at + 24)[0]
            raw = bytes(data[at + 38 + use_length:at + 38 + use_length + name_length])
            if decode_name(raw) == name:
                return block
            at += (38 + use_length + name_length + 3) & ~3
    sys.exit('no file identifier names ' + name)


def main():
    path, name, pieces = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = bytearray(open(path, 'rb').read())
    start = partition_start(data)
    fe = (start + file_entry_block(data, name)) * SECTOR
    kind = tag(data, fe)
    if kind == TAG_FILE_ENTRY:
        head, ea_at, size_at = 176, 168, 56
    elif kind == TAG_EXTENDED_FILE_ENTRY:
        head, ea_at, size_at = 216, 208, 56
    else:
        sys.exit('not a file entry')
    ad_type = struct.unpack_from('<H', data, fe + 34)[0] & 7
    ea_length, ad_length = struct.unpack_from('<II', data, fe + ea_at)
    size = struct.unpack_from('<Q', data, fe + size_at)[0]
    ads = fe + head + ea_length
    if ad_type == 0:
        ad_size = 8
        length, first = struct.unpack_from('<II', data, ads)
        partition = None
    elif ad_type == 1:
        ad_size = 16
        length, first, partition = struct.unpack_from('<IIH', data, ads)
    else:
        sys.exit('the file is not in one extent')
    if ad_length != ad_size or length & 0x3FFFFFFF != size:
        sys.exit('the file is not in one extent')
    blocks = (size + SECTOR - 1) // SECTOR
    per_piece = blocks // pieces
    if per_piece < 1:
        sys.exit('too many pieces for the file')
    # Piece i covers file blocks [i * per_piece, ...); the last takes the rest.
    spans = [(i * per_piece, per_piece if i < pieces - 1 else blocks - i * per_piece) for i in range(pieces)]
    original = bytes(data[(start + first) * SECTOR:(start + first + blocks) * SECTOR])
    placed = first
    where = {}
    for i in reversed(range(pieces)):
        at, count = spans[i]
        target = (start + placed) * SECTOR
        data[target:target + count * SECTOR] = original[at * SECTOR:(at + count) * SECTOR]
        where[i] = placed
        placed += count
    table = bytearray()
    for i, (at, count) in enumerate(spans):
        piece_bytes = count * SECTOR if i < pieces - 1 else size - at * SECTOR
        if ad_type == 0:
            table += struct.pack('<II', piece_bytes, where[i])
        else:
            table += struct.pack('<IIH6x', piece_bytes, where[i], partition)
    if head + ea_length + len(table) > SECTOR:
        sys.exit('the file entry has no room for the extents')
    data[ads:ads + len(table)] = table
    struct.pack_into('<I', data, fe + ea_at + 4, len(table))
    seal(data, fe, head + ea_length + len(table))
    open(path, 'wb').write(bytes(data))


if __name__ == '__main__':
    main()
