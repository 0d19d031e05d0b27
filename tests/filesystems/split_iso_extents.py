#!/usr/bin/env python3
"""Rewrites one file of the root folder of an ISO 9660 image as a multi-extent file.

The file's single directory record becomes several records of the same file, each but the last
with the multi-extent flag and `extent_sectors` sectors long, laid back to back over the file's
data as the tools lay out a file of more than 4 GiB. This lets a small image carry the records
such a file has. The root folder must have room for the new records in its sectors.

Usage: split_iso_extents.py IMAGE NAME EXTENT_SECTORS   (NAME as recorded, e.g. "TEXT.TXT;1")
"""
import struct
import sys

SECTOR = 2048
MULTI_EXTENT = 0x80


def both_endian32(value):
    return struct.pack('<I', value) + struct.pack('>I', value)


def main():
    path, name, extent_sectors = sys.argv[1], sys.argv[2].encode('ascii'), int(sys.argv[3])
    with open(path, 'r+b') as image:
        image.seek(16 * SECTOR)
        descriptor = image.read(SECTOR)
        if descriptor[0:6] != b'\x01CD001':
            sys.exit('no primary volume descriptor')
        root = descriptor[156:156 + 34]
        root_extent = struct.unpack_from('<I', root, 2)[0]
        root_size = struct.unpack_from('<I', root, 10)[0]
        image.seek(root_extent * SECTOR)
        folder = bytearray(image.read(root_size))

        records = []
        at = 0
        while at < len(folder):
            length = folder[at]
            if length == 0:  # the rest of this sector is padding
                at = (at // SECTOR + 1) * SECTOR
                continue
            records.append(bytes(folder[at:at + length]))
            at += length

        rewritten = []
        found = False
        for record in records:
            identifier = record[33:33 + record[32]]
            if identifier != name:
                rewritten.append(record)
                continue
            found = True
            extent = struct.unpack_from('<I', record, 2)[0]
            size = struct.unpack_from('<I', record, 10)[0]
            step = extent_sectors * SECTOR
            if size <= step:
                sys.exit('the file fits in one extent of that size')
            for offset in range(0, size, step):
                piece = bytearray(record)
                piece[2:10] = both_endian32(extent + offset // SECTOR)
                piece[10:18] = both_endian32(min(step, size - offset))
                last = offset + step >= size
                piece[25] = (piece[25] & ~MULTI_EXTENT) | (0 if last else MULTI_EXTENT)
                rewritten.append(bytes(piece))
        if not found:
            sys.exit('no such file in the root folder')

        # Records never cross a sector boundary.
        out = bytearray()
        for record in rewritten:
            if len(out) // SECTOR != (len(out) + len(record) - 1) // SECTOR:
                out += b'\0' * (SECTOR - len(out) % SECTOR)
            out += record
        if len(out) > root_size:
            sys.exit('the root folder has no room for the extra records')
        out += b'\0' * (root_size - len(out))
        image.seek(root_extent * SECTOR)
        image.write(out)


if __name__ == '__main__':
    main()
