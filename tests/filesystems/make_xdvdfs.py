#!/usr/bin/env python3
"""Lays out an XBOX DVD file system (XDVDFS) image from a folder, for the reader's tests.

Layout: sectors 0-31 are zero, sector 32 holds the volume descriptor ("MICROSOFT*XBOX*MEDIA"
at 0 and 2028, root table sector and size at 20 and 24), then every directory table, then the
file data, each starting on a 2048-byte sector. A directory table is a binary search tree of
records ordered by upper-cased name: the record at offset 0 is the tree's root; each record is
{left u16, right u16 (subtree offsets in 4-byte units, 0 none), start sector u32, size u32,
attributes u8 (0x10 directory), name length u8, name}, padded to 4 bytes. A record never
crosses a sector boundary: the rest of the sector is filled with 0xFF. An empty folder gets one
sector of 0xFF.

--right-first writes each right subtree before the left one, so that a left offset jumps over
records that a reader walking only left offsets would never reach.

Usage: make_xdvdfs.py [--right-first] SOURCE_FOLDER OUTPUT_IMAGE
"""
import os
import struct
import sys

SECTOR = 2048
SIGNATURE = b"MICROSOFT*XBOX*MEDIA"


def encode_name(name):
    return name.encode("cp1252")


class Node:
    def __init__(self, name, path, is_dir):
        self.name = name
        self.raw = encode_name(name)
        self.path = path
        self.is_dir = is_dir
        self.sector = 0
        self.size = 0
        self.left = None
        self.right = None


def build_tree(nodes):
    if not nodes:
        return None
    mid = len(nodes) // 2
    root = nodes[mid]
    root.left = build_tree(nodes[:mid])
    root.right = build_tree(nodes[mid + 1:])
    return root


def record_size(node):
    return (14 + len(node.raw) + 3) & ~3


def layout_order(root, right_first):
    order = []

    def visit(node):
        if node is None:
            return
        order.append(node)
        first, second = (node.right, node.left) if right_first else (node.left, node.right)
        visit(first)
        visit(second)

    visit(root)
    return order


def place_records(order):
    """Offsets of the records in table order, never crossing a sector; returns the table size."""
    offsets = {}
    pos = 0
    for node in order:
        size = record_size(node)
        if pos // SECTOR != (pos + size - 1) // SECTOR:
            pos = (pos // SECTOR + 1) * SECTOR
        offsets[id(node)] = pos
        pos += size
    return offsets, pos


def encode_table(root, right_first):
    if root is None:
        return b"\xff" * SECTOR
    order = layout_order(root, right_first)
    offsets, size = place_records(order)
    table = bytearray(b"\xff" * ((size + SECTOR - 1) // SECTOR * SECTOR))
    for node in order:
        left = offsets[id(node.left)] // 4 if node.left else 0
        right = offsets[id(node.right)] // 4 if node.right else 0
        attributes = 0x10 if node.is_dir else 0x20
        record = struct.pack("<HHIIBB", left, right, node.sector, node.size, attributes, len(node.raw)) + node.raw
        record += b"\x00" * (record_size(node) - len(record))
        at = offsets[id(node)]
        table[at:at + len(record)] = record
    return bytes(table[:size]) if size % SECTOR else bytes(table)


class Directory:
    def __init__(self, path):
        self.path = path
        entries = sorted(os.listdir(path), key=lambda n: encode_name(n).upper())
        self.nodes = [Node(n, os.path.join(path, n), os.path.isdir(os.path.join(path, n))) for n in entries]
        self.children = {id(n): Directory(n.path) for n in self.nodes if n.is_dir}
        self.root = build_tree(self.nodes)
        self.sector = 0
        self.table_size = 0


def main(argv):
    right_first = "--right-first" in argv
    args = [a for a in argv if not a.startswith("--")]
    source, output = args

    top = Directory(source)
    next_sector = 33

    def assign_tables(directory):
        nonlocal next_sector
        # Sizes do not depend on sectors, so a first encoding gives the table's length.
        length = len(encode_table(directory.root, right_first))
        directory.sector = next_sector
        directory.table_size = length
        next_sector += (length + SECTOR - 1) // SECTOR
        for child in directory.children.values():
            assign_tables(child)

    assign_tables(top)

    files = []

    def assign_data(directory):
        nonlocal next_sector
        for node in directory.nodes:
            if node.is_dir:
                child = directory.children[id(node)]
                node.sector = child.sector
                node.size = child.table_size
                assign_data(child)
            else:
                node.size = os.path.getsize(node.path)
                node.sector = next_sector if node.size else 0
                next_sector += (node.size + SECTOR - 1) // SECTOR
                files.append(node)

    assign_data(top)

    image = bytearray(next_sector * SECTOR)
    descriptor = bytearray(SECTOR)
    descriptor[0:20] = SIGNATURE
    struct.pack_into("<II", descriptor, 20, top.sector, top.table_size)
    descriptor[2028:2048] = SIGNATURE
    image[32 * SECTOR:33 * SECTOR] = descriptor

    def write_tables(directory):
        table = encode_table(directory.root, right_first)
        at = directory.sector * SECTOR
        image[at:at + len(table)] = table
        for child in directory.children.values():
            write_tables(child)

    write_tables(top)
    for node in files:
        with open(node.path, "rb") as f:
            data = f.read()
        image[node.sector * SECTOR:node.sector * SECTOR + len(data)] = data

    with open(output, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main(sys.argv[1:])
