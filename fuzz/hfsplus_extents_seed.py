#!/usr/bin/env python3
"""Writes a small HFS+ volume whose files are cut into many extents, so that every file past its
first eight extents is found through the extents overflow B-tree.

No tool here makes HFS+ volumes small enough for a seed, nor fragments a file on purpose: the
volume is laid out by hand after Apple's TN1150 (volume header at byte 1024 and its copy 1024
bytes before the end, allocation bitmap, extents overflow and catalog B-trees of one header node
and one leaf node each). Each file's extents are EXTENT_BLOCKS allocation blocks long with one
free block between them.

Usage: hfsplus_extents_seed.py OUT.img VOLUME_NAME FILE... [--extent-blocks N]
The files are stored in the root folder under their own base names.
"""
import argparse
import os
import struct
import sys

BLOCK = 512
CATALOG_NODE = 4096
EXTENTS_NODE = 512
FIRST_USER_ID = 16
ROOT_ID = 2
# 2026-01-01 00:00 UTC in seconds since 1904-01-01.
MAC_DATE = 1767225600 + 2082844800


def btree_node(node_size, kind, height, records, forward=0):
    """A node: descriptor, records packed from byte 14, offsets growing back from the end."""
    body = bytearray(struct.pack('>IIbBHH', forward, 0, kind, height, len(records), 0))
    offsets = []
    for record in records:
        offsets.append(len(body))
        body += record
    offsets.append(len(body))  # where the free space starts
    table = b''.join(struct.pack('>H', o) for o in reversed(offsets))
    if len(body) + len(table) > node_size:
        sys.exit('hfsplus_extents_seed: a node overflows; use fewer or larger extents')
    return bytes(body) + bytes(node_size - len(body) - len(table)) + table


def btree_file(node_size, max_key_length, attributes, leaf_records):
    """A B-tree of a header node and one leaf (or an empty tree when there are no records)."""
    total_nodes = 2
    used = 2 if leaf_records else 1
    header = struct.pack('>HIIIIHHII', 1 if leaf_records else 0, 1 if leaf_records else 0, len(leaf_records),
                         1 if leaf_records else 0, 1 if leaf_records else 0, node_size, max_key_length,
                         total_nodes, total_nodes - used)
    header += struct.pack('>HIBBI', 0, node_size, 0, 0, attributes) + bytes(64)
    assert len(header) == 106
    map_record = bytearray(node_size - 14 - 106 - 128 - 2 * 4)
    map_record[0] = 0xC0 if leaf_records else 0x80
    nodes = btree_node(node_size, 1, 0, [header, bytes(128), bytes(map_record)])
    nodes += btree_node(node_size, -1, 1, leaf_records) if leaf_records else bytes(node_size)
    return nodes


def catalog_key(parent, name):
    encoded = name.encode('utf-16-be')
    return struct.pack('>HIH', 6 + len(encoded), parent, len(encoded) // 2) + encoded


def thread_record(kind, parent, name):
    encoded = name.encode('utf-16-be')
    return struct.pack('>hHIH', kind, 0, parent, len(encoded) // 2) + encoded


def permissions(mode):
    return struct.pack('>IIBBHI', 0, 0, 0, 0, mode, 0)


def folder_record(folder_id, valence):
    record = struct.pack('>hHII', 1, 0, valence, folder_id) + struct.pack('>5I', *[MAC_DATE] * 5)
    record += permissions(0o040755) + bytes(16) + bytes(16) + struct.pack('>II', 0, 0)
    assert len(record) == 88
    return record


def fork_data(size, extents):
    data = struct.pack('>QII', size, 0, sum(count for _, count in extents))
    head = extents[:8] + [(0, 0)] * (8 - len(extents[:8]))
    return data + b''.join(struct.pack('>II', start, count) for start, count in head)


def file_record(file_id, size, extents):
    record = struct.pack('>hHII', 2, 0, 0, file_id) + struct.pack('>5I', *[MAC_DATE] * 5)
    record += permissions(0o100644) + bytes(16) + bytes(16) + struct.pack('>II', 0, 0)
    record += fork_data(size, extents) + fork_data(0, [])
    assert len(record) == 248
    return record


def overflow_records(file_id, extents):
    """Extents overflow leaf records for the extents past the first eight, eight to a record,
    each keyed by the fork block it starts at."""
    records = []
    first_block = sum(count for _, count in extents[:8])
    rest = extents[8:]
    while rest:
        group = rest[:8]
        key = struct.pack('>HBBII', 10, 0, 0, file_id, first_block)
        group_padded = group + [(0, 0)] * (8 - len(group))
        records.append(key + b''.join(struct.pack('>II', s, c) for s, c in group_padded))
        first_block += sum(count for _, count in group)
        rest = rest[8:]
    return records


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('out')
    parser.add_argument('volume')
    parser.add_argument('files', nargs='+')
    parser.add_argument('--extent-blocks', type=int, default=2)
    args = parser.parse_args()

    contents = [(os.path.basename(path), open(path, 'rb').read()) for path in args.files]
    # Block 2 holds the volume header; then the bitmap, the two B-trees and the files.
    bitmap_block = 3
    extents_start = bitmap_block + 1
    extents_blocks = 2 * EXTENTS_NODE // BLOCK
    catalog_start = extents_start + extents_blocks
    catalog_blocks = 2 * CATALOG_NODE // BLOCK
    next_block = catalog_start + catalog_blocks
    placed = []
    for name, data in contents:
        blocks = (len(data) + BLOCK - 1) // BLOCK
        extents = []
        while blocks > 0:
            count = min(args.extent_blocks, blocks)
            extents.append((next_block, count))
            next_block += count + 1  # one free block between extents
            blocks -= count
        placed.append((name, data, extents))
    total_blocks = next_block + 2  # the last two blocks hold the alternate header
    image = bytearray(total_blocks * BLOCK)

    for name, data, extents in placed:
        offset = 0
        for start, count in extents:
            piece = data[offset:offset + count * BLOCK]
            image[start * BLOCK:start * BLOCK + len(piece)] = piece
            offset += len(piece)

    used = set(range(catalog_start + catalog_blocks)) | {total_blocks - 2, total_blocks - 1}
    for _, _, extents in placed:
        for start, count in extents:
            used.update(range(start, start + count))
    bitmap = bytearray(BLOCK)
    for block in used:
        bitmap[block // 8] |= 0x80 >> (block % 8)
    image[bitmap_block * BLOCK:(bitmap_block + 1) * BLOCK] = bitmap

    # Catalog records in key order: parent id, then name (one root folder, unique names).
    records = [(catalog_key(1, args.volume), folder_record(ROOT_ID, len(placed))),
               (catalog_key(ROOT_ID, ''), thread_record(3, 1, args.volume))]
    files = sorted(enumerate(placed), key=lambda item: item[1][0].lower())
    for index, (name, data, extents) in files:
        records.append((catalog_key(ROOT_ID, name), file_record(FIRST_USER_ID + index, len(data), extents)))
    for index, (name, _, _) in enumerate(placed):
        records.append((catalog_key(FIRST_USER_ID + index, ''), thread_record(4, ROOT_ID, name)))
    catalog = btree_file(CATALOG_NODE, 516, 6, [key + data for key, data in records])
    overflow = []
    for index, (_, _, extents) in enumerate(placed):
        overflow += overflow_records(FIRST_USER_ID + index, extents)
    extents_tree = btree_file(EXTENTS_NODE, 10, 2, overflow)
    image[catalog_start * BLOCK:catalog_start * BLOCK + len(catalog)] = catalog
    image[extents_start * BLOCK:extents_start * BLOCK + len(extents_tree)] = extents_tree

    header = struct.pack('>2sHI4sI', b'H+', 4, 1 << 8, b'10.0', 0)
    header += struct.pack('>4I', MAC_DATE, MAC_DATE, 0, MAC_DATE)
    header += struct.pack('>IIIIIIIIII', len(placed), 0, BLOCK, total_blocks, total_blocks - len(used),
                          next_block % total_blocks, BLOCK * 4, BLOCK * 4, FIRST_USER_ID + len(placed), 1)
    header += struct.pack('>Q', 1) + bytes(32)
    header += fork_data(BLOCK, [(bitmap_block, 1)])
    header += fork_data(len(extents_tree), [(extents_start, extents_blocks)])
    header += fork_data(len(catalog), [(catalog_start, catalog_blocks)])
    header += fork_data(0, []) + fork_data(0, [])
    assert len(header) == 512
    image[1024:1536] = header
    image[len(image) - 1024:len(image) - 512] = header
    with open(args.out, 'wb') as f:
        f.write(image)


if __name__ == '__main__':
    main()
