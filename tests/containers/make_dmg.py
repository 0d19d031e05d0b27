#!/usr/bin/env python3
"""Writes a UDIF disk image (DMG) holding a given raw image, for the DMG reader's tests.

Layout written: the data fork (the stored runs, one after another), then the XML property list
whose "resource-fork" / "blkx" array holds one base64 "mish" run table per partition, then the
512-byte "koly" trailer that points to both. Run tables are big-endian: a 204-byte header and
40-byte run entries (type, reserved, first sector, sector count, compressed offset, compressed
length) ending with a 0xFFFFFFFF entry. Checksums are CRC-32 (type 2) as Apple's tools write
them, so that 7-Zip and dmg2img accept the image.

Options choose the run kinds (cycled over the chunks; chunks of zeros become zero runs), the
number of partitions, relative run offsets, one run of an undecodable compression type, a xar
wrapper (with optionally a first decoy .dmg entry) and junk after the trailer.
"""
import argparse
import bz2
import hashlib
import plistlib
import struct
import sys
import zlib

# Zero runs are written as type 0 (zero fill) unless --zero-type says 2 ("ignore"); 7-Zip leaves
# "ignore" runs out of its CRC, so its check of such an image fails although the bytes agree.
RUN_TYPES = {"raw": 1, "zero": 0, "zlib": 0x80000005, "bzip2": 0x80000006}


def encode_run(kind, data):
    if kind == "raw":
        return data
    if kind == "zlib":
        return zlib.compress(data, 9)
    if kind == "bzip2":
        # The smallest block size that holds the run in one block: a reader allocates for the
        # block size the stream declares (3.6 MB at level 9).
        return bz2.compress(data, max(1, min(9, -(-len(data) // 100000))))
    raise ValueError(kind)


def build_partition(data, first_sector, fork, kinds, run_sectors, relative, odd_type, crc_index, zero_type):
    """Appends the partition's stored runs to `fork`; returns its mish block."""
    entries = []
    base = len(fork)
    sectors = len(data) // 512
    index = 0
    for start in range(0, sectors, run_sectors):
        count = min(run_sectors, sectors - start)
        chunk = data[start * 512:(start + count) * 512]
        if odd_type is not None and crc_index[0] == odd_type[1]:
            kind_code = odd_type[0]
            stored = b"\x00" * 64
        elif chunk.count(0) == len(chunk):
            kind_code = zero_type
            stored = b""
        else:
            kind = kinds[index % len(kinds)]
            index += 1
            stored = encode_run(kind, chunk)
            if len(stored) >= len(chunk):
                kind, stored = "raw", chunk  # as Apple's tools do with chunks that do not shrink
            kind_code = RUN_TYPES[kind]
        crc_index[0] += 1
        offset = len(fork) - (base if relative else 0)
        entries.append(struct.pack(">IIQQQQ", kind_code, 0, start, count, offset, len(stored)))
        fork.extend(stored)
    # A comment run that covers nothing, as Apple's tools add, then the terminator.
    entries.append(struct.pack(">IIQQQQ", 0x7FFFFFFE, 0, sectors, 0, len(fork) - (base if relative else 0), 0))
    entries.append(struct.pack(">IIQQQQ", 0xFFFFFFFF, 0, sectors, 0, len(fork) - (base if relative else 0), 0))
    crc = zlib.crc32(data)
    checksum = struct.pack(">II", 2, 32) + struct.pack(">I", crc) + b"\x00" * 124
    header = (b"mish" + struct.pack(">IQQQII", 1, first_sector, sectors, 0, 0x208, 0) + b"\x00" * 24 + checksum +
              struct.pack(">I", len(entries)))
    assert len(header) == 204
    return header + b"".join(entries), crc


def build_dmg(image, args):
    if len(image) % 512:
        image += b"\x00" * (512 - len(image) % 512)
    kinds = args.kinds.split(",")
    total_sectors = len(image) // 512
    cuts = [0]
    if args.partitions > 1:
        step = total_sectors // args.partitions
        cuts += [step * i for i in range(1, args.partitions)]
    cuts.append(total_sectors)
    fork = bytearray()
    blocks = []
    crcs = []
    odd = (int(args.odd_type, 0), args.odd_run) if args.odd_type else None
    counter = [0]
    for i in range(len(cuts) - 1):
        data = image[cuts[i] * 512:cuts[i + 1] * 512]
        relative = args.relative
        block, crc = build_partition(data, cuts[i], fork, kinds, args.run_sectors, relative, odd, counter,
                                     args.zero_type)
        blocks.append(block)
        crcs.append(crc)
    blkx = []
    for i, block in enumerate(blocks):
        name = "disk image (Apple_HFS : %d)" % (i + 1)
        blkx.append({"Attributes": "0x0050", "CFName": name, "Data": block, "ID": str(i), "Name": name})
    plist = plistlib.dumps({"resource-fork": {"blkx": blkx}}, fmt=plistlib.FMT_XML)
    xml_offset = len(fork)
    data_crc = zlib.crc32(bytes(fork))
    master = zlib.crc32(b"".join(struct.pack(">I", c) for c in crcs))
    koly = bytearray(512)
    struct.pack_into(">4sIII", koly, 0, b"koly", 4, 512, 1)
    struct.pack_into(">QQQQQ", koly, 16, 0, 0, len(fork), 0, 0)
    struct.pack_into(">II", koly, 56, 1, 1)
    koly[64:80] = hashlib.md5(image).digest()
    struct.pack_into(">III", koly, 80, 2, 32, data_crc)
    struct.pack_into(">QQ", koly, 216, xml_offset, len(plist))
    struct.pack_into(">III", koly, 352, 2, 32, master)
    struct.pack_into(">IQ", koly, 488, 1, total_sectors)
    return bytes(fork) + plist + bytes(koly)


def wrap_xar(dmg, decoy):
    """A xar archive holding the DMG stored (no compression), after an optional decoy DMG."""
    heap = bytearray()
    files = []
    if decoy:
        files.append(("decoy.dmg", b"not the image" * 100))
    files.append(("payload/Image.DMG", dmg))
    toc_files = []
    for i, (name, data) in enumerate(files):
        offset = len(heap)
        heap.extend(data)
        digest = hashlib.sha1(data).hexdigest()
        toc_files.append(
            '<file id="%d">\n\t<data>\n\t\t<length>%d</length>\n\t\t<offset>%d</offset>\n\t\t<size>%d</size>\n'
            '\t\t<encoding style="application/octet-stream"/>\n'
            '\t\t<extracted-checksum style="sha1">%s</extracted-checksum>\n'
            '\t\t<archived-checksum style="sha1">%s</archived-checksum>\n'
            '\t</data>\n\t<type>file</type>\n\t<name>%s</name>\n</file>\n' %
            (i + 1, len(data), offset + 20, len(data), digest, digest, name.split("/")[-1]))
    # The table's own checksum (SHA-1 of the compressed table) sits first in the heap.
    toc = ('<?xml version="1.0" encoding="UTF-8"?>\n<xar>\n<toc>\n'
           '<checksum style="sha1"><size>20</size><offset>0</offset></checksum>\n' + "".join(toc_files) +
           '</toc>\n</xar>\n').encode()
    compressed = zlib.compress(toc, 9)
    header = b"xar!" + struct.pack(">HHQQI", 28, 1, len(compressed), len(toc), 1)
    return header + compressed + hashlib.sha1(compressed).digest() + bytes(heap)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("output")
    parser.add_argument("--kinds", default="raw,zlib,bzip2")
    parser.add_argument("--run-sectors", type=int, default=256, help="512-byte sectors per run")
    parser.add_argument("--zero-type", type=int, default=0, choices=(0, 2))
    parser.add_argument("--partitions", type=int, default=1)
    parser.add_argument("--relative", action="store_true", help="run offsets relative to each partition")
    parser.add_argument("--odd-type", help="run type code of one run whose bytes are not decodable")
    parser.add_argument("--odd-run", type=int, default=0, help="index of that run")
    parser.add_argument("--xar", action="store_true")
    parser.add_argument("--xar-decoy", action="store_true")
    parser.add_argument("--trailing-junk", type=int, default=0)
    args = parser.parse_args()
    with open(args.image, "rb") as f:
        image = f.read()
    dmg = build_dmg(image, args)
    if args.trailing_junk:
        dmg += b"\xA5" * args.trailing_junk
    if args.xar:
        dmg = wrap_xar(dmg, args.xar_decoy)
    with open(args.output, "wb") as f:
        f.write(dmg)
    return 0


if __name__ == "__main__":
    sys.exit(main())
