#!/usr/bin/env python3
"""Where the damage sweep (scripts/damage_sweep.py) damages an image: the blocks of metadata a
reader follows to reach the files, and the bytes of one file's data.

Each file system is located with its own outside tools where they tell it (isoinfo's listing
gives every directory's extent, debugfs gives inodes and directory blocks, ntfsls the MFT record
numbers) and walked by this script where they do not (UDF descriptors, FAT folder clusters);
whatever is found is checked against the signature or tag the block must carry before it is
used, so a zeroed block is always a block a reader would have followed.

A layout is a list of (offset, length, what) for the metadata, and a list of (offset, length,
path) for file data: byte ranges of the image file.
"""

import json
import os
import re
import struct
import subprocess

ENV = dict(os.environ, LC_ALL="C.UTF-8")


def tool(argv):
    done = subprocess.run(argv, capture_output=True, env=ENV, timeout=300)
    return done.stdout.decode("utf-8", "backslashreplace") if done.returncode == 0 else ""


def read_at(path, offset, length):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(length)


# ---- ISO 9660 / Joliet: isoinfo lists every directory with its extent ----

ISO_ROW = re.compile(r"^\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s+.*?\[\s*(\d+)\s+(\d\d)\]  (.*) $")


def iso_layout(image):
    meta, data = [], []
    seen = set()
    for joliet in (False, True):
        text = tool(["isoinfo", "-i", image] + (["-J"] if joliet else []) + ["-l"])
        folder = None
        for line in text.split("\n"):
            if line.startswith("Directory listing of "):
                folder = line[len("Directory listing of "):].strip("/")
                continue
            match = ISO_ROW.match(line)
            if folder is None or not match:
                continue
            size, extent, flags, name = int(match.group(1)), int(match.group(2)), int(match.group(3)), match.group(4)
            if name == "." and extent not in seen:
                seen.add(extent)
                for k in range((size + 2047) // 2048):
                    meta.append(((extent + k) * 2048, 2048, "%s directory of /%s, sector %d" % (
                        "Joliet" if joliet else "ISO 9660", folder, extent + k)))
            elif joliet and not flags & 2 and name not in (".", "..") and size >= 2048:
                data.append((extent * 2048, size, (folder + "/" + name).strip("/")))
    meta.append((16 * 2048, 2048, "primary volume descriptor"))
    return meta, data


# ---- UDF: anchor, volume descriptors, file set, then File Entries and File Identifiers ----

def udf_tag(block, expected):
    if len(block) < 16:
        return False
    ident, = struct.unpack_from("<H", block, 0)
    checksum = sum(block[0:4]) + sum(block[5:16])
    return ident == expected and checksum & 0xFF == block[4]


def udf_layout(image):
    meta, data = [], []
    anchor = read_at(image, 256 * 2048, 2048)
    if not udf_tag(anchor, 2):
        return meta, data
    meta.append((256 * 2048, 2048, "UDF anchor"))
    length, location = struct.unpack_from("<II", anchor, 16)
    partition_start = None
    fsd = None
    for k in range(length // 2048):
        block = read_at(image, (location + k) * 2048, 2048)
        ident, = struct.unpack_from("<H", block, 0)
        if ident == 5:
            partition_start, = struct.unpack_from("<I", block, 188)
        elif ident == 6:
            fsd_block, = struct.unpack_from("<I", block, 252)
            fsd = fsd_block
        elif ident == 8:
            break
    if partition_start is None or fsd is None:
        return meta, data
    meta.append(((partition_start + fsd) * 2048, 2048, "UDF file set descriptor"))
    fsd_bytes = read_at(image, (partition_start + fsd) * 2048, 2048)
    if not udf_tag(fsd_bytes, 256):
        return meta, data
    root, = struct.unpack_from("<I", fsd_bytes, 400 + 4)
    pending = [(root, "")]
    seen = set()
    while pending and len(seen) < 100000:
        block_no, path = pending.pop()
        if block_no in seen:
            continue
        seen.add(block_no)
        at = (partition_start + block_no) * 2048
        entry = read_at(image, at, 2048)
        extended = udf_tag(entry, 266)
        if not (udf_tag(entry, 261) or extended):
            continue
        meta.append((at, 2048, "UDF file entry of /%s" % path))
        file_type = entry[16 + 11]
        flags, = struct.unpack_from("<H", entry, 16 + 18)
        size, = struct.unpack_from("<Q", entry, 56)
        ea_at, ad_at = (208, 212) if extended else (168, 172)
        ea_length, ad_length = struct.unpack_from("<II", entry, ea_at)
        start = ad_at + 4 + ea_length
        ads = entry[start:start + ad_length]
        extents = []
        if flags & 7 == 0:
            for k in range(0, len(ads) - 7, 8):
                ext_len, ext_pos = struct.unpack_from("<II", ads, k)
                if ext_len & 0x3FFFFFFF:
                    extents.append((ext_pos, ext_len & 0x3FFFFFFF))
        elif flags & 7 == 1:
            for k in range(0, len(ads) - 15, 16):
                ext_len, ext_pos = struct.unpack_from("<II", ads, k)
                if ext_len & 0x3FFFFFFF:
                    extents.append((ext_pos, ext_len & 0x3FFFFFFF))
        if file_type == 4:  # a directory: its File Identifiers
            if flags & 7 == 3:
                fids = ads
            else:
                fids = b""
                for pos, ext_len in extents:
                    for k in range((ext_len + 2047) // 2048):
                        meta.append(((partition_start + pos + k) * 2048, 2048, "UDF identifiers of /%s" % path))
                    fids += read_at(image, (partition_start + pos) * 2048, ext_len)
            k = 0
            while k + 38 <= len(fids):
                if not udf_tag(fids[k:k + 16], 257):
                    break
                characteristics = fids[k + 18]
                name_length = fids[k + 19]
                icb, = struct.unpack_from("<I", fids, k + 20 + 4)
                impl, = struct.unpack_from("<H", fids, k + 36)
                raw_name = fids[k + 38 + impl:k + 38 + impl + name_length]
                name = udf_name(raw_name)
                if not characteristics & 8:
                    pending.append((icb, (path + "/" + name).strip("/")))
                k += (38 + impl + name_length + 3) // 4 * 4
        elif file_type == 5 and size >= 2048 and len(extents) == 1 and extents[0][1] >= size:
            data.append(((partition_start + extents[0][0]) * 2048, size, path))
    return meta, data


def udf_name(raw):
    if not raw:
        return ""
    if raw[0] == 16:
        return raw[1:].decode("utf-16-be", "replace")
    return raw[1:].decode("latin-1")


# ---- ext2/ext3: debugfs gives each inode's place and each folder's blocks ----

def ext_layout(image, base=0):
    meta, data = [], []
    folders = ["/"]
    done = set()
    while folders and len(done) < 5000:
        folder = folders.pop()
        if folder in done:
            continue
        done.add(folder)
        text = tool(["debugfs", "-R", 'ls -p "%s"' % folder.replace('"', '\\"'), image])
        blocks = tool(["debugfs", "-R", 'blocks "%s"' % folder.replace('"', '\\"'), image]).split()
        block_size = ext_block_size(image)
        for b in blocks:
            if b.isdigit():
                meta.append((base + int(b) * block_size, 512, "ext directory block of %s" % folder))
        for row in text.split("\n"):
            parts = row.split("/")
            if len(parts) < 7 or not parts[1].strip().isdigit():
                continue
            inode, mode, name = int(parts[1]), parts[2], "/".join(parts[5:-2])
            if name in (".", "..") or name == "lost+found":
                continue
            path = (folder.rstrip("/") + "/" + name)
            place = tool(["debugfs", "-R", "imap <%d>" % inode, image])
            match = re.search(r"located at block (\d+), offset (0x[0-9a-f]+)", place)
            if match:
                at = int(match.group(1)) * block_size + int(match.group(2), 16)
                meta.append((base + at // 512 * 512, 512, "ext inode %d (%s)" % (inode, path)))
            if mode.startswith("04"):
                folders.append(path)
            elif mode.startswith("10") and '"' not in path:
                file_blocks = tool(["debugfs", "-R", 'blocks "%s"' % path, image]).split()
                size = int(parts[-2]) if parts[-2].isdigit() else 0
                if file_blocks and size >= 2048 and all(b.isdigit() for b in file_blocks):
                    first = int(file_blocks[0])
                    data.append((base + first * block_size, min(size, block_size), path.lstrip("/")))
    return meta, data


def ext_block_size(image):
    text = tool(["debugfs", "-R", "stats", image])
    match = re.search(r"Block size:\s+(\d+)", text)
    return int(match.group(1)) if match else 1024


# ---- NTFS: ntfsls gives the record numbers, the boot sector where the MFT lies ----

def ntfs_layout(image, base=0):
    meta, data = [], []
    boot = read_at(image, base, 512)
    if boot[3:11] != b"NTFS    ":
        return meta, data
    sector, = struct.unpack_from("<H", boot, 11)
    cluster = sector * boot[13]
    mft, = struct.unpack_from("<Q", boot, 0x30)
    raw = struct.unpack_from("<b", boot, 0x40)[0]
    record = raw * cluster if raw > 0 else 1 << -raw
    text = tool(["ntfsls", "-R", "-i", "-f", image]) if base == 0 else ""
    folder = ""
    for line in text.split("\n"):
        if line.endswith(":") and line.startswith("/"):
            folder = line[:-1].strip("/")
            continue
        match = re.match(r"^\s*(\d+)\s(.*)$", line)
        if not match or match.group(2) in (".", ".."):
            continue
        number = int(match.group(1))
        at = base + mft * cluster + number * record
        if read_at(image, at, 4) == b"FILE":
            meta.append((at, 512, "NTFS record %d (%s/%s)" % (number, folder, match.group(2))))
            if len(data) < 40:
                data += ntfs_file_data(image, number, cluster, (folder + "/" + match.group(2)).strip("/"))
    return meta, data


NTFS_RUN = re.compile(r"^\s+0x0\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s*$", re.M)


def ntfs_file_data(image, number, cluster, path):
    """The first run of a record's unnamed, non-resident data stream, as ntfsinfo gives it."""
    text = tool(["ntfsinfo", "-v", "-i", str(number), image])
    stream = text.split("Dumping attribute $DATA (0x80)")
    if len(stream) != 2 or "Resident: \t\t No" not in stream[1] or "Name length:\t\t 0 " not in stream[1]:
        return []
    size = re.search(r"Data size:\s+(\d+)", stream[1])
    first = NTFS_RUN.search(stream[1])
    if not size or not first or int(size.group(1)) < 2048:
        return []
    return [(int(first.group(1), 16) * cluster, min(int(size.group(1)), int(first.group(2), 16) * cluster), path)]


# ---- NTFS attribute headers: each field a walk over a record's attributes follows ----

def ntfs_geometry(image, base=0):
    """(cluster bytes, byte offset of the MFT, record bytes), or None when there is no NTFS boot
    sector at `base`."""
    boot = read_at(image, base, 512)
    if boot[3:11] != b"NTFS    ":
        return None
    cluster = struct.unpack_from("<H", boot, 11)[0] * boot[13]
    raw = struct.unpack_from("<b", boot, 0x40)[0]
    record = raw * cluster if raw > 0 else 1 << -raw
    return cluster, base + struct.unpack_from("<Q", boot, 0x30)[0] * cluster, record


class NtfsRecord:
    """One MFT record as the image holds it, its update-sequence fixups undone, and the
    attributes a walk from its first attribute finds (each header checked to lie within the
    record's used size before it is read). Records are looked for where an MFT that lies in one
    piece puts them: one found elsewhere (its own number, at 44, another) is not sound."""

    def __init__(self, image, number, base=0):
        geometry = ntfs_geometry(image, base)
        self.sound = False
        self.attributes = []
        if geometry is None:
            return
        _, mft, size = geometry
        self.at = mft + number * size
        raw = bytearray(read_at(image, self.at, size))
        if len(raw) != size or raw[:4] != b"FILE" or struct.unpack_from("<I", raw, 44)[0] != number:
            return
        self.usa, count = struct.unpack_from("<HH", raw, 4)
        if count != size // 512 + 1 or self.usa + 2 * count > size:
            return
        for sector in range(1, count):
            if raw[sector * 512 - 2:sector * 512] != raw[self.usa:self.usa + 2]:
                return
            raw[sector * 512 - 2:sector * 512] = raw[self.usa + 2 * sector:self.usa + 2 * sector + 2]
        self.data = bytes(raw)
        self.first, = struct.unpack_from("<H", raw, 20)
        self.used, = struct.unpack_from("<I", raw, 24)
        self.end_marker = None
        pos = self.first
        while self.used <= size and pos + 8 <= self.used:
            kind, length = struct.unpack_from("<II", raw, pos)
            if kind == 0xFFFFFFFF:
                self.end_marker = pos
                break
            if length < 24 or length % 8 or pos + length > self.used:
                return
            names = struct.unpack_from("<BH", raw, pos + 9)
            attribute = {"pos": pos, "type": kind, "length": length, "resident": raw[pos + 8] == 0,
                         "name_length": names[0], "name_offset": names[1]}
            if attribute["resident"]:
                attribute["value_length"], attribute["value_offset"] = struct.unpack_from("<IH", raw, pos + 16)
            elif length >= 64:
                attribute["pairs_offset"], = struct.unpack_from("<H", raw, pos + 32)
            self.attributes.append(attribute)
            pos += length
        self.sound = self.end_marker is not None

    def patch(self, path, offset, data):
        """Writes `data` at byte `offset` of the record in the image file `path`. A byte that
        falls on a sector's last two goes into the update sequence array, where the fixups keep
        it, so that the record still passes them and the change is all a reader sees."""
        with open(path, "r+b") as f:
            for k, byte in enumerate(data):
                at = offset + k
                if at % 512 >= 510:
                    at = self.usa + 2 * (at // 512 + 1) + at % 512 - 510
                f.seek(self.at + at)
                f.write(bytes([byte]))


ATTRIBUTE_NAMES = {0x10: "$STANDARD_INFORMATION", 0x20: "$ATTRIBUTE_LIST", 0x30: "$FILE_NAME", 0x40: "$OBJECT_ID",
                   0x50: "$SECURITY_DESCRIPTOR", 0x80: "$DATA", 0x90: "$INDEX_ROOT", 0xA0: "$INDEX_ALLOCATION",
                   0xB0: "$BITMAP"}


def ntfs_bad_fields(record):
    """Every field of the record that its walk follows, given a value that cannot stand, as
    (offset in the record, bytes, what, kind, field, attribute type or None): a resident
    value's length or offset past its attribute (kind "resident"); an attribute's length past
    the record's used size or not a multiple of 8, a name that runs past its attribute (or into
    its value), a runlist offset past its attribute, the record's used size past the record or
    short of its end marker, the first attribute's offset past the used size, the end marker
    overwritten (kind "header"). `field` names the field for a caller that picks one."""
    if not record.sound:
        return []
    size = len(record.data)
    fields = [(24, struct.pack("<I", size + 8), "used size %d raised past the record (%d)" % (record.used, size),
               "header", "used-size-past-record", None),
              (24, struct.pack("<I", record.end_marker), "used size %d lowered to end before the end marker" %
               record.used, "header", "used-size-before-end", None),
              (20, struct.pack("<H", record.used + 8), "first attribute's offset %d raised past the used size" %
               record.first, "header", "first-attribute-past-used", None),
              (record.end_marker, struct.pack("<II", 0x100, 0), "end marker overwritten", "header", "end-marker", None)]
    for a in record.attributes:
        pos, length, kind = a["pos"], a["length"], a["type"]
        name = ATTRIBUTE_NAMES.get(kind, "0x%X" % kind)
        fields += [(pos + 4, struct.pack("<I", record.used - pos + 8),
                    "length of %s raised from %d past the record's used size" % (name, length), "header",
                    "length-past-used", kind),
                   (pos + 4, struct.pack("<I", length + 4), "length of %s made %d, not a multiple of 8" % (
                       name, length + 4), "header", "length-unaligned", kind),
                   (pos + 9, bytes([255]), "name length of %s raised from %d to 255" % (name, a["name_length"]),
                    "header", "name-length", kind)]
        if a["name_length"]:
            fields.append((pos + 10, struct.pack("<H", length + 8), "name offset of %s moved past the attribute" % name,
                           "header", "name-offset", kind))
        if a["resident"]:
            fields += [(pos + 16, struct.pack("<I", length - a["value_offset"] + 1),
                        "value length of resident %s raised from %d past the attribute (%d bytes)" % (
                            name, a["value_length"], length), "resident", "value-length", kind),
                       (pos + 20, struct.pack("<H", length + 8),
                        "value offset of resident %s moved from %d past the attribute" % (name, a["value_offset"]),
                        "resident", "value-offset", kind)]
        elif "pairs_offset" in a:
            fields.append((pos + 32, struct.pack("<H", length + 8),
                           "runlist offset of %s moved from %d past the attribute" % (name, a["pairs_offset"]),
                           "header", "runlist-offset", kind))
    return fields


def ntfs_parent_references(record):
    """The record offset of the parent reference (record number in 48 bits, sequence number in
    16) of each of its resident $FILE_NAME values."""
    return [a["pos"] + a["value_offset"] for a in record.attributes
            if a["type"] == 0x30 and a["resident"] and a["value_length"] >= 66]


def ntfs_sequence(record):
    """The record's own sequence number, which a reference to it must carry."""
    return struct.unpack_from("<H", record.data, 16)[0]


def ntfs_data_sizes(record):
    """(record offset of the data size, allocated size, data size) of the record's unnamed
    non-resident $DATA, or None when its data are resident or lie elsewhere."""
    for a in record.attributes:
        if a["type"] == 0x80 and not a["resident"] and not a["name_length"] and a["length"] >= 64:
            allocated, size = struct.unpack_from("<QQ", record.data, a["pos"] + 40)
            return a["pos"] + 48, allocated, size
    return None


def ntfs_boot_fields(image):
    """Fields of an NTFS boot sector given a value that cannot stand, as (offset, bytes, what):
    no sectors per cluster, the $MFT placed past the volume's last cluster."""
    boot = read_at(image, 0, 512)
    if boot[3:11] != b"NTFS    " or not boot[13]:
        return []
    sectors, = struct.unpack_from("<Q", boot, 0x28)
    clusters = sectors // boot[13]
    mft, = struct.unpack_from("<Q", boot, 0x30)
    return [(13, b"\0", "sectors per cluster %d made 0" % boot[13]),
            (0x30, struct.pack("<Q", clusters + 16), "$MFT cluster %d moved past the volume's %d clusters" % (
                mft, clusters))]


def fat_boot_fields(image):
    """Fields of a FAT boot sector zeroed where no volume can have a 0, as (offset, bytes, what):
    sectors per cluster, reserved sectors, number of FATs, the FAT's size, and on FAT12 and FAT16
    the root folder's entries (FAT32, whose root is a chain of clusters, has 0 there)."""
    boot = read_at(image, 0, 512)
    if boot[510:512] != b"\x55\xaa":
        return []
    fat16, = struct.unpack_from("<H", boot, 22)
    fields = [(13, 1, "sectors per cluster"), (14, 2, "reserved sectors"), (16, 1, "number of FATs")]
    fields += [(17, 2, "root folder entries"), (22, 2, "FAT size")] if fat16 else [(36, 4, "FAT size (FAT32)")]
    return [(at, b"\0" * length, "%s %d made 0" % (what, int.from_bytes(boot[at:at + length], "little")))
            for at, length, what in fields]


# ---- FAT: the boot sector, then every folder's clusters ----

def fat_layout(image, base=0):
    meta, data = [], []
    boot = read_at(image, base, 512)
    if boot[510:512] != b"\x55\xaa":
        return meta, data
    sector, per_cluster, reserved, fats, root_entries, total16, _, fat16 = struct.unpack_from("<HBHBHHBH", boot, 11)
    total = total16 or struct.unpack_from("<I", boot, 32)[0]
    fat_sectors = fat16 or struct.unpack_from("<I", boot, 36)[0]
    if not sector or not per_cluster:
        return meta, data
    root_sectors = (root_entries * 32 + sector - 1) // sector
    first_data = reserved + fats * fat_sectors + root_sectors
    clusters = (total - first_data) // per_cluster
    bits = 12 if clusters < 4085 else 16 if clusters < 65525 else 32
    fat = read_at(image, base + reserved * sector, fat_sectors * sector)

    def next_cluster(c):
        if bits == 12:
            v, = struct.unpack_from("<H", fat, c * 3 // 2)
            return v >> 4 if c & 1 else v & 0xFFF
        if bits == 16:
            return struct.unpack_from("<H", fat, c * 2)[0]
        return struct.unpack_from("<I", fat, c * 4)[0] & 0x0FFFFFFF

    end = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[bits]

    def chain(c):
        out = []
        while 2 <= c < end and len(out) < clusters:
            out.append(c)
            c = next_cluster(c)
        return out

    def cluster_offset(c):
        return base + (first_data + (c - 2) * per_cluster) * sector

    def read_folder(ranges):
        return b"".join(read_at(image, at, length) for at, length in ranges)

    if bits == 32:
        root = [(cluster_offset(c), per_cluster * sector) for c in chain(struct.unpack_from("<I", boot, 44)[0])]
    else:
        root = [(base + (reserved + fats * fat_sectors) * sector, root_sectors * sector)]
    pending = [(root, "")]
    seen = 0
    while pending and seen < 5000:
        ranges, path = pending.pop()
        seen += 1
        sectors = [at + k for at, length in ranges for k in range(0, length, sector)]
        in_use = [read_at(image, at, 1) not in (b"\0", b"\xe5") for at in sectors]
        for n, at in enumerate(sectors):
            # A folder's sector of zeros reads as its end: a reader sees the damage by the "."
            # entry a subfolder starts with, or by a later sector still in use, never otherwise.
            if (n == 0 and path) or any(in_use[n + 1:]):
                meta.append((at, sector, "FAT folder %s, sector %d" % ("/" + path, (at - base) // sector)))
        entries = read_folder(ranges)
        for k in range(0, len(entries) - 31, 32):
            entry = entries[k:k + 32]
            if entry[0] == 0:
                break
            if entry[0] == 0xE5 or entry[11] == 0x0F or entry[11] & 8 or entry[0:2] in (b". ", b".."):
                continue
            first = struct.unpack_from("<H", entry, 26)[0] | (struct.unpack_from("<H", entry, 20)[0] << 16 if bits == 32 else 0)
            name = entry[0:8].rstrip() + (b"." + entry[8:11].rstrip() if entry[8:11].strip() else b"")
            short = name.decode("cp437")
            if entry[11] & 0x10:
                pending.append(([(cluster_offset(c), per_cluster * sector) for c in chain(first)],
                                (path + "/" + short).strip("/")))
            else:
                size, = struct.unpack_from("<I", entry, 28)
                if size >= 2048 and first >= 2:
                    data.append((cluster_offset(first), min(size, per_cluster * sector), None))
    return meta, data


# ---- disks: the container's own tables, and the first partition's volume inside them ----

class Container:
    """Where a byte of the disk a VHD, VMDK or VDI file holds lies in that file, walked from the
    container's header (each signature checked first); `tables` are the header and the block
    table a reader follows. A raw disk maps each byte to itself."""

    def __init__(self, image):
        self.image = image
        self.kind = "raw"
        self.tables = []
        self.map = lambda offset: offset
        head = read_at(image, 0, 512)
        size = os.path.getsize(image)
        footer = read_at(image, size - 512, 512)
        if head[:4] == b"KDMV":
            self.vmdk(head)
        elif struct.unpack_from("<I", head, 0x40)[0] == 0xBEDA107F:
            self.vdi(head)
        elif head[:8] == b"conectix":
            self.vhd_dynamic(head)
        elif footer[:8] == b"conectix":
            self.kind = "vhd"
            self.tables = [(size - 512, 512, "VHD footer")]

    def vhd_dynamic(self, footer):
        self.kind = "vhd"
        header_at, = struct.unpack_from(">Q", footer, 16)
        header = read_at(self.image, header_at, 1024)
        if header[:8] != b"cxsparse":
            return
        table_at, = struct.unpack_from(">Q", header, 16)
        entries, block = struct.unpack_from(">II", header, 28)
        table = read_at(self.image, table_at, entries * 4)
        bitmap = (block // 512 // 8 + 511) // 512 * 512
        self.tables = [(0, 512, "VHD footer copy"), (header_at, 512, "VHD dynamic header")] + \
            [(table_at + k, 512, "VHD block table, sector %d" % (k // 512)) for k in range(0, min(len(table), 8192), 512)]

        def place(offset):
            sector, = struct.unpack_from(">I", table, offset // block * 4)
            return None if sector == 0xFFFFFFFF else sector * 512 + bitmap + offset % block
        self.map = place

    def vdi(self, head):
        self.kind = "vdi"
        header = read_at(self.image, 0, 512)
        blocks_at, data_at = struct.unpack_from("<II", header, 0x154)
        block, = struct.unpack_from("<I", header, 0x178)
        count, = struct.unpack_from("<I", header, 0x180)
        table = read_at(self.image, blocks_at, count * 4)
        self.tables = [(0, 512, "VDI header")] + \
            [(blocks_at + k, 512, "VDI block map, sector %d" % (k // 512)) for k in range(0, min(len(table), 8192), 512)]

        def place(offset):
            index, = struct.unpack_from("<I", table, offset // block * 4)
            return None if index >= 0xFFFFFFFE else data_at + index * block + offset % block
        self.map = place

    def vmdk(self, head):
        self.kind = "vmdk"
        grain = struct.unpack_from("<Q", head, 20)[0] * 512
        per_table, = struct.unpack_from("<I", head, 44)
        directory_at = struct.unpack_from("<Q", head, 56)[0] * 512
        capacity = struct.unpack_from("<Q", head, 12)[0] * 512
        tables = (capacity // grain + per_table - 1) // per_table
        directory = read_at(self.image, directory_at, tables * 4)
        self.tables = [(0, 512, "VMDK header"), (directory_at, 512, "VMDK grain directory")]
        cache = {}

        def grain_table(k):
            if k not in cache:
                at, = struct.unpack_from("<I", directory, k * 4)
                cache[k] = read_at(self.image, at * 512, per_table * 4) if at else None
            return cache[k]

        for k in range(min(tables, 4)):
            at, = struct.unpack_from("<I", directory, k * 4)
            if at:
                self.tables.append((at * 512, 512, "VMDK grain table %d" % k))

        def place(offset):
            table = grain_table(offset // grain // per_table)
            if table is None:
                return None
            sector, = struct.unpack_from("<I", table, offset // grain % per_table * 4)
            return sector * 512 + offset % grain if sector else None
        self.map = place

    def file_range(self, offset, length):
        """The file's range holding the disk's bytes [offset, offset + length), when they lie
        together in it."""
        first, last = self.map(offset), self.map(offset + length - 1)
        return first if first is not None and last == first + length - 1 else None


def disk_layout(image, scratch, index=0):
    """The partition table and the volume of the partition at `index` (as sfdisk lists them,
    extended ones left out), laid out by that volume's own layout over a raw copy of the disk
    that qemu-img writes into `scratch`."""
    container = Container(image)
    raw = os.path.join(scratch, "layout-disk.raw")
    if subprocess.run(["qemu-img", "convert", "-O", "raw", image, raw], capture_output=True).returncode != 0:
        return [], []
    try:
        table = tool(["sfdisk", "-J", raw])
        parts = [p for p in json.loads(table)["partitiontable"]["partitions"] if p["type"] not in ("5", "f")] if table else []
        if len(parts) <= index:
            return [], []
        start = parts[index]["start"] * 512
        volume = os.path.join(scratch, "layout-volume")
        subprocess.run(["dd", "if=" + raw, "of=" + volume, "bs=512", "skip=%d" % parts[index]["start"],
                        "count=%d" % parts[index]["size"], "status=none"], check=True)
    finally:
        os.unlink(raw)
    try:
        boot = read_at(volume, 0, 1536)
        kind = "ntfs" if boot[3:11] == b"NTFS    " else "ext" if boot[1080:1082] == b"\x53\xef" else "fat"
        inner_meta, inner_data = LAYOUTS[kind](volume)
    finally:
        os.unlink(volume)
    meta, data = [], []
    for at, length, what in [(0, 512, "partition table")] + [(start + a, n, w) for a, n, w in inner_meta]:
        placed = container.file_range(at, length)
        if placed is not None:
            meta.append((placed, length, "%s (%s disk)" % (what, container.kind)))
    for at, length, path in inner_data:
        length = min(length, 2048)
        placed = container.file_range(start + at, length)
        if placed is not None:
            data.append((placed, length, path))
    return meta, data


# ---- HFS: the master directory block, then the catalog's header, index and leaf nodes ----

def hfs_layout(image):
    meta, data = [], []
    mdb = read_at(image, 1024, 512)
    if mdb[:2] != b"BD":
        return meta, data
    meta.append((1024, 512, "HFS master directory block"))
    block_size, = struct.unpack_from(">I", mdb, 20)
    first_sector, = struct.unpack_from(">H", mdb, 28)
    extents = [struct.unpack_from(">HH", mdb, 150 + 4 * k) for k in range(3)]
    starts = []  # the image offset of each catalog node, in order
    for start, count in extents:
        base = first_sector * 512 + start * block_size
        starts += [base + k * 512 for k in range(count * block_size // 512)]
    if not starts:
        return meta, data
    header = read_at(image, starts[0], 512)
    if header[8] != 1:
        return meta, data
    meta.append((starts[0], 512, "HFS catalog header node"))
    root, = struct.unpack_from(">I", header, 16)
    pending, seen = [root], set()
    while pending and len(seen) < 10000:
        number = pending.pop()
        if number in seen or not 0 < number < len(starts):
            continue
        seen.add(number)
        node = read_at(image, starts[number], 512)
        kind, count = node[8], struct.unpack_from(">H", node, 10)[0]
        if kind not in (0x00, 0xFF) or not 0 < count < 256:
            continue
        meta.append((starts[number], 512, "HFS catalog %s node %d" % ("leaf" if kind == 0xFF else "index", number)))
        if kind == 0xFF:
            data += hfs_file_data(node, count, first_sector * 512, block_size)
        if kind == 0x00:
            for k in range(count):
                at, = struct.unpack_from(">H", node, 510 - 2 * k)
                key_length = node[at] if at < 512 else 0
                pointer_at = at + 1 + key_length + (1 + key_length) % 2
                if pointer_at + 4 <= 512:
                    pending.append(struct.unpack_from(">I", node, pointer_at)[0])
    return meta, data


def hfs_file_records(node, count):
    """(offset in the node of the first data extent, parent folder id, name, data size, first
    block, blocks) of each file record of a catalog leaf node."""
    records = []
    for k in range(count):
        at, = struct.unpack_from(">H", node, 510 - 2 * k)
        if at + 7 > 512:
            continue
        key_length = node[at]
        parent, = struct.unpack_from(">I", node, at + 2)
        name = node[at + 7:at + 7 + node[at + 6]].decode("mac_roman")
        record = at + 1 + key_length + (1 + key_length) % 2
        if record + 86 > 512 or node[record] != 2:
            continue
        size, = struct.unpack_from(">I", node, record + 26)
        start, blocks = struct.unpack_from(">HH", node, record + 74)
        records.append((record + 74, parent, name, size, start, blocks))
    return records


def hfs_file_data(node, count, first_byte, block_size):
    """The first data extent of each file record of a catalog leaf node: (offset, length, name)
    for files of 2048 bytes or more whose extent holds their data."""
    return [(first_byte + start * block_size, size, name) for _, _, name, size, start, blocks in hfs_file_records(node, count)
            if size >= 2048 and blocks * block_size >= size]


def hfs_volume(image):
    """(allocation blocks, block size, byte offset of block 0, the volume bitmap) from the master
    directory block, or None when there is none."""
    mdb = read_at(image, 1024, 512)
    if mdb[:2] != b"BD":
        return None
    bitmap_sector, = struct.unpack_from(">H", mdb, 14)
    blocks, = struct.unpack_from(">H", mdb, 18)
    block_size, = struct.unpack_from(">I", mdb, 20)
    first_sector, = struct.unpack_from(">H", mdb, 28)
    return blocks, block_size, first_sector * 512, read_at(image, bitmap_sector * 512, (blocks + 7) // 8)


def hfs_file_extents(image):
    """(image offset of the first data extent's start and length, parent folder id, name, data
    size, first block, blocks) of every file with data, in the catalog leaf nodes hfs_layout walks to."""
    found = []
    for at, _, what in hfs_layout(image)[0]:
        if " leaf node " not in what:
            continue
        node = read_at(image, at, 512)
        for offset, parent, name, size, start, blocks in hfs_file_records(node, struct.unpack_from(">H", node, 10)[0]):
            if size and blocks:
                found.append((at + offset, parent, name, size, start, blocks))
    return found


def hfs_free_run(volume, length, rng):
    """The first block of a seeded run of `length` blocks the volume bitmap marks free, or None."""
    blocks, _, _, bitmap = volume
    free = [b for b in range(blocks) if not bitmap[b // 8] & (0x80 >> (b % 8))]
    starts = [b for k, b in enumerate(free) if k + length <= len(free) and free[k + length - 1] == b + length - 1]
    return rng.choice(starts) if starts else None


# ---- tar: each member's header, walked by its checksum ----

def tar_headers(image):
    """(offset, name, data length) of every header block, following sizes from the first block
    while each header's checksum holds."""
    headers = []
    size = os.path.getsize(image)
    at = 0
    with open(image, "rb") as f:
        while at + 512 <= size and len(headers) < 100000:
            f.seek(at)
            block = f.read(512)
            if block == b"\0" * 512:
                break
            stored = block[148:156].split(b"\0")[0].strip()
            if not stored or int(stored, 8) != sum(block[:148]) + 256 + sum(block[156:]):
                break
            raw = block[124:136]
            length = int.from_bytes(raw[1:], "big") if raw[0] & 0x80 else int(raw.split(b"\0")[0].strip() or b"0", 8)
            headers.append((at, block[:100].split(b"\0")[0].decode("utf-8", "replace"), length))
            at += 512 + (length + 511) // 512 * 512
    return headers


def tar_path(name):
    """A tar member's name as a path of the extracted tree: folders split at "/" and "\\" (as
    archives made on Windows separate them), "." and empty parts left out."""
    return "/".join(p for c in name.split("/") for p in c.split("\\") if p not in ("", "."))


def pax_sparse_maps(image):
    """The sparse members of the pax layout 1.0 (GNU.sparse.major 1, minor 0: the map is text at
    the start of the member's data, padded to 512 bytes, as GNU tar documents it), as tarfile
    reads them: (byte offset of the map, the map's blocks, the member's path, its regions
    [(offset, length)], its real size, the paths of the hard links to it)."""
    import tarfile
    found, links = [], []
    with tarfile.open(image, "r:") as archive:
        for member in archive:
            headers = member.pax_headers
            if member.islnk():
                links.append((tar_path(member.name), tar_path(member.linkname)))
            if (headers.get("GNU.sparse.major"), headers.get("GNU.sparse.minor")) != ("1", "0"):
                continue
            # The map's blocks lie between the member's own header and its data.
            at = member.offset_data
            while at > member.offset and read_at(image, at - 512, 512)[257:262] != b"ustar":
                at -= 512
            blocks = read_at(image, at, member.offset_data - at)
            numbers = blocks.split(b"\0", 1)[0].split(b"\n")
            if len(numbers) < 2 or not all(n.isdigit() for n in numbers[:-1]):
                continue
            values = [int(n) for n in numbers[:-1]]
            regions = list(zip(values[1::2], values[2::2]))
            if len(regions) != values[0]:
                continue
            name = headers.get("GNU.sparse.name", member.name)
            found.append((at, blocks, tar_path(name), regions, int(headers.get("GNU.sparse.realsize", member.size)),
                          tar_path(member.name)))
    return [(at, blocks, path, regions, real, [link for link, target in links if target in (path, stored)])
            for at, blocks, path, regions, real, stored in found]


# ---- 7z: the plain header (7z a -mhc=off), walked up to its files' properties ----

def sevenzip_number(data, at):
    """A 7z number: the first byte's leading ones count the bytes that follow it."""
    first, at = data[at], at + 1
    mask, value = 0x80, 0
    for k in range(8):
        if not first & mask:
            return value | (first & (mask - 1)) << (8 * k), at
        value |= data[at] << (8 * k)
        at += 1
        mask >>= 1
    return value, at


def sevenzip_digests(data, at, count):
    """The offset past a digests record of `count` streams."""
    defined = count
    if data[at] == 0:
        bits = data[at + 1:at + 1 + (count + 7) // 8]
        defined = sum(bool(bits[k // 8] & (0x80 >> (k % 8))) for k in range(count))
        at += (count + 7) // 8
    return at + 1 + 4 * defined


def sevenzip_folders(data, at, places):
    """Walks the folders of an unpack info from its folder count; gives the offset past them and
    each folder's number of output streams. Each coder's method id is recorded in `places`."""
    count, at = sevenzip_number(data, at)
    places["external"] = at
    at += 1
    outputs = []
    for folder in range(count):
        coders, at = sevenzip_number(data, at)
        ins = outs = 0
        for _ in range(coders):
            flags = data[at]
            places["methods"].append((at + 1, flags & 0x0F, folder))
            at += 1 + (flags & 0x0F)
            if flags & 0x10:
                streams, at = sevenzip_number(data, at)
                ins += streams
                streams, at = sevenzip_number(data, at)
                outs += streams
            else:
                ins, outs = ins + 1, outs + 1
            if flags & 0x20:
                length, at = sevenzip_number(data, at)
                at += length
        for _ in range(2 * (outs - 1)):
            _, at = sevenzip_number(data, at)
        if ins - (outs - 1) > 1:
            for _ in range(ins - (outs - 1)):
                _, at = sevenzip_number(data, at)
        outputs.append(outs)
    return at, outputs


def sevenzip_header(image):
    """(file offset of the header, its length, places) of a 7z archive whose header is stored
    plain (kHeader first, not an encoded header), as the format's documentation lays it out:
    places["methods"]: (offset in the header, length, folder) of each coder's method id,
    places["external"]: the folders' "external" byte, places["properties"]: (offset, id) of
    each property record of the files, places["sections"]: (offset, id) of the streams' and the
    files' section ids. None when the header is not so."""
    start = read_at(image, 0, 32)
    if start[:6] != b"7z\xbc\xaf\x27\x1c":
        return None
    offset, length, _ = struct.unpack_from("<QQI", start, 12)
    data = read_at(image, 32 + offset, length)
    places = {"methods": [], "external": None, "properties": [], "sections": []}
    try:
        return 32 + offset, length, sevenzip_walk(data, places)
    except (IndexError, ValueError):
        return None


def sevenzip_walk(data, places):
    def expect(at, ident):
        if data[at] != ident:
            raise ValueError("property 0x%02x at %d, not 0x%02x" % (data[at], at, ident))
        return at + 1

    at = expect(0, 0x01)
    if data[at] == 0x02:  # archive properties
        at += 1
        while data[at]:
            length, at = sevenzip_number(data, at + 1)
            at += length
        at += 1
    places["sections"].append((at, 0x04))
    at = expect(expect(at, 0x04), 0x06)
    _, at = sevenzip_number(data, at)
    packed, at = sevenzip_number(data, at)
    while data[at]:
        if data[at] == 0x09:
            at += 1
            for _ in range(packed):
                _, at = sevenzip_number(data, at)
        else:
            at = sevenzip_digests(data, expect(at, 0x0A), packed)
    at = expect(expect(at + 1, 0x07), 0x0B)
    at, outputs = sevenzip_folders(data, at, places)
    at = expect(at, 0x0C)
    for _ in range(sum(outputs)):
        _, at = sevenzip_number(data, at)
    with_crc = [False] * len(outputs)
    if data[at] == 0x0A:
        with_crc = [True] * len(outputs)
        at = sevenzip_digests(data, at + 1, len(outputs))
    at = expect(at, 0x00)
    if data[at] == 0x08:  # substreams
        at += 1
        streams = [1] * len(outputs)
        if data[at] == 0x0D:
            at += 1
            for k in range(len(outputs)):
                streams[k], at = sevenzip_number(data, at)
        if data[at] == 0x09:
            at += 1
            for _ in range(sum(max(0, n - 1) for n in streams)):
                _, at = sevenzip_number(data, at)
        if data[at] == 0x0A:
            unknown = sum(n for n, crc in zip(streams, with_crc) if not (n == 1 and crc))
            at = sevenzip_digests(data, at + 1, unknown)
        at = expect(at, 0x00)
    at = expect(at, 0x00)
    places["sections"].append((at, 0x05))
    at = expect(at, 0x05)
    _, at = sevenzip_number(data, at)
    while data[at]:
        places["properties"].append((at, data[at]))
        length, at = sevenzip_number(data, at + 1)
        at += length
    return places


# ---- DAA and XDI: the header and the chunk table before the first chunk ----

def chunked_layout(image):
    """The byte range before the first chunk (its offset in bits 0-23 of the word at 24 in a
    DAA, 20 in an XDI): the header, the descriptors and the chunk table."""
    head = read_at(image, 0, 64)
    if head[:4] == b"DAA\0":
        word, = struct.unpack_from("<I", head, 24)
        if word & 0x80000000:
            return []
    elif head[:3] == b"XDI" or head[:4] == b"KSI\0":
        word, = struct.unpack_from("<I", head, 20)
    else:
        return []
    first = min(word & 0xFFFFFF, os.path.getsize(image))
    return [(at, min(512, first - at), "header and chunk table, bytes %d-%d" % (at, min(first, at + 512)))
            for at in range(0, first, 512)]


# ---- WIM: each image's metadata resource, as the lookup table places it ----

def wim_metadata(image):
    """(offset, length, image number from 1) of every image's metadata resource: the lookup
    table's entries flagged as metadata, in the images' order (each resource header checked to
    lie within the file)."""
    head = read_at(image, 0, 208)
    if head[:8] != b"MSWIM\0\0\0":
        return []
    size = os.path.getsize(image)

    def resource(raw):
        packed = int.from_bytes(raw[0:7], "little")
        flags, offset = raw[7], struct.unpack_from("<Q", raw, 8)[0]
        return packed, flags, offset

    table_size, _, table_at = resource(head[48:72])
    if table_at + table_size > size or table_size % 50:
        return []
    table = read_at(image, table_at, table_size)
    found = []
    for at in range(0, table_size, 50):
        packed, flags, offset = resource(table[at:at + 24])
        if flags & 0x02 and packed and offset + packed <= size:
            found.append((offset, packed, len(found) + 1))
    return found


def wim_metadata_blocks(image):
    """The sectors of every image's metadata resource, as (offset, length, what)."""
    return [(offset + k, min(512, length - k), "metadata of image %d, bytes %d-%d" % (number, k, min(length, k + 512)))
            for offset, length, number in wim_metadata(image) for k in range(0, length, 512)]


def layout(kind, image, scratch, partition=0):
    """(metadata, data) of an image of `kind`, or two empty lists when none is known; in a disk,
    of the volume of the partition at `partition`."""
    if kind == "disk":
        return disk_layout(image, scratch, partition)
    if kind in LAYOUTS:
        return LAYOUTS[kind](image)
    return [], []


LAYOUTS = {"iso": iso_layout, "udf": udf_layout, "ext": ext_layout, "ntfs": ntfs_layout, "fat": fat_layout, "hfs": hfs_layout}
