#!/usr/bin/env python3
# Writes a small NTFS volume for the ntfs fuzz target: what mkntfs makes is hundreds of KB (a
# 128 KB case table, the log file, security streams) that our reader never reads. This one holds
# only what the reader walks: the boot sector, the $MFT record, $Volume with its name, the root
# folder, and files that reach each way of storing data: a resident file, a fragmented
# non-resident file, a sparse file, an LZNT1-compressed file (compressed units, a unit of holes,
# a stored unit), a file whose data extents lie in two other records named by an attribute list,
# and a file in a folder. Sectors and clusters are 512 bytes, records 1,024.
# Checks the files' contents with 7-Zip's NTFS reader when 7z is installed.
# Usage: ntfs_seed.py OUT
#        ntfs_seed.py --without-unread-files IMAGE OUT   (a volume without what our reader skips)
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SECTOR = 512
CLUSTER = 512
RECORD = 1024
MFT_LCN = 8
MFT_RECORDS = 32
TOTAL_SECTORS = 256
UNIT_CLUSTERS = 16  # compression unit: 2^4 clusters
TIME = 132_000_000_000_000_000  # a FILETIME in 2019
ROOT = 5

ATTR_STANDARD_INFO = 0x10
ATTR_LIST = 0x20
ATTR_FILE_NAME = 0x30
ATTR_VOLUME_NAME = 0x60
ATTR_VOLUME_INFO = 0x70
ATTR_DATA = 0x80
ATTR_BITMAP = 0xB0
FLAG_COMPRESSED = 0x0001
FLAG_SPARSE = 0x8000
FILE_ATTRIBUTE_COMPRESSED = 0x800
FILE_ATTRIBUTE_SPARSE = 0x200


def align8(n):
    return (n + 7) // 8 * 8


def ref(record, sequence=None):
    return record | (sequence if sequence is not None else max(record, 1)) << 48


def resident(kind, value, attr_id, name=''):
    encoded_name = name.encode('utf-16-le')
    value_offset = align8(24 + len(encoded_name))
    length = align8(value_offset + len(value))
    header = struct.pack('<IIBBHHHIHBB', kind, length, 0, len(name), 24, 0, attr_id, len(value), value_offset, 0, 0)
    body = header + encoded_name
    body += bytes(value_offset - len(body)) + value
    return body + bytes(length - len(body))


def mapping_pairs(runs):
    # runs: (lcn or None for a hole, clusters); LCNs are written as deltas from the previous one.
    def signed_bytes(value):
        for n in range(1, 9):
            if -(1 << (8 * n - 1)) <= value < (1 << (8 * n - 1)):
                return value.to_bytes(n, 'little', signed=True)
        raise ValueError(value)

    out = bytearray()
    previous = 0
    for lcn, clusters in runs:
        length = signed_bytes(clusters)
        offset = b'' if lcn is None else signed_bytes(lcn - previous)
        if lcn is not None:
            previous = lcn
        out += bytes([len(offset) << 4 | len(length)]) + length + offset
    return bytes(out + b'\0')


def non_resident(kind, runs, lowest, data_size, attr_id, flags=0, unit_log=0, compressed_size=None, stream_clusters=None):
    # The extent at VCN `lowest` of a stream; only the first extent (lowest 0) carries the sizes,
    # its allocated size covering every extent (`stream_clusters`, by default its own).
    highest = lowest + sum(c for _, c in runs) - 1
    pairs = mapping_pairs(runs)
    header_size = 72 if unit_log else 64
    length = align8(header_size + len(pairs))
    first = lowest == 0
    allocated = (stream_clusters or highest + 1) * CLUSTER
    sizes = (allocated, data_size, data_size) if first else (0, 0, 0)
    header = struct.pack('<IIBBHHHQQHBB4xQQQ', kind, length, 1, 0, header_size, flags, attr_id, lowest, highest,
                         header_size, unit_log, 0, *sizes)
    if header_size == 72:
        header += struct.pack('<Q', compressed_size if first else 0)
    body = header + pairs
    return body + bytes(length - len(body))


def standard_info(attributes=0):
    value = struct.pack('<QQQQIIIIIIQQ', TIME, TIME, TIME, TIME, attributes, 0, 0, 0, 0, 0, 0, 0)
    return resident(ATTR_STANDARD_INFO, value, 0)


def file_name(name, parent, directory=False, size=0):
    encoded = name.encode('utf-16-le')
    flags = 0x10000000 if directory else 0
    return struct.pack('<QQQQQQQIIBB', ref(parent), TIME, TIME, TIME, TIME, size, size, flags, 0, len(name),
                       3) + encoded


def list_entry(kind, vcn, record, attr_id):
    return struct.pack('<IHBBQQH6x', kind, 32, 0, 26, vcn, ref(record), attr_id)


def record(number, attributes, directory=False, base=None, in_use=True):
    usa_offset = 48
    first = 56
    body = b''.join(attributes) + struct.pack('<I', 0xFFFFFFFF) + bytes(4)
    used = first + len(body)
    assert used <= RECORD, (number, used)
    flags = (1 if in_use else 0) | (2 if directory else 0)
    header = struct.pack('<4sHHQHHHHIIQHHI', b'FILE', usa_offset, RECORD // SECTOR + 1, 0, max(number, 1), 1, first,
                         flags, used, RECORD, 0 if base is None else ref(base), len(attributes) + 1, 0, number)
    data = bytearray(header + bytes(first - len(header)) + body + bytes(RECORD - used))
    # Update sequence: each sector's last two bytes go into the array, the number in their place.
    usn = b'\x01\x00'
    data[usa_offset:usa_offset + 2] = usn
    for i in range(RECORD // SECTOR):
        end = (i + 1) * SECTOR
        data[usa_offset + 2 + 2 * i:usa_offset + 4 + 2 * i] = data[end - 2:end]
        data[end - 2:end] = usn
    return bytes(data)


def lznt1_chunk(data):
    # One chunk of at most 4,096 bytes, compressed greedily (longest match, nearest first).
    out = bytearray()
    pos = 0
    while pos < len(data):
        flags = 0
        group = bytearray()
        for bit in range(8):
            if pos >= len(data):
                break
            shift = 12
            p = pos - 1
            while p >= 0x10:
                p >>= 1
                shift -= 1
            max_length = (1 << shift) + 2
            max_back = 1 << (16 - shift)
            best_length, best_back = 0, 0
            for back in range(1, min(pos, max_back) + 1):
                length = 0
                while (length < max_length and pos + length < len(data) and
                       data[pos + length] == data[pos + length - back]):
                    length += 1
                if length > best_length:
                    best_length, best_back = length, back
            if best_length >= 3:
                group += struct.pack('<H', (best_back - 1) << shift | (best_length - 3))
                flags |= 1 << bit
                pos += best_length
            else:
                group.append(data[pos])
                pos += 1
        out += bytes([flags]) + group
    return struct.pack('<H', 0xB000 | (len(out) - 1)) + bytes(out)


def lznt1(data):
    return b''.join(lznt1_chunk(data[i:i + 4096]) for i in range(0, len(data), 4096))


class Volume:
    def __init__(self):
        self.image = bytearray(TOTAL_SECTORS * SECTOR)
        self.next_lcn = MFT_LCN + MFT_RECORDS * RECORD // CLUSTER
        self.records = {}

    def allocate(self, data):
        clusters = (len(data) + CLUSTER - 1) // CLUSTER
        lcn = self.next_lcn
        self.next_lcn += clusters
        assert self.next_lcn < TOTAL_SECTORS - 1
        self.image[lcn * CLUSTER:lcn * CLUSTER + len(data)] = data
        return lcn, clusters


def cluster_pattern(letters):
    # Clusters each made of one letter: the bytes tell which cluster a reader returned.
    return b''.join(bytes([ord(c)]) * CLUSTER for c in letters)


def build():
    v = Volume()
    expected = {}
    system = [standard_info(0x6)]

    # A fragmented file: its second fragment lies before its first.
    blocks = cluster_pattern('ABCDE')[:-100]
    late_lcn, _ = v.allocate(bytes(CLUSTER))  # a cluster the file skips
    early_lcn, _ = v.allocate(blocks[3 * CLUSTER:])
    first_lcn, _ = v.allocate(blocks[:3 * CLUSTER])
    v.records[17] = record(17, [standard_info(0x20), resident(ATTR_FILE_NAME, file_name('blocks.bin', 16, size=len(blocks)), 1),
                                non_resident(ATTR_DATA, [(first_lcn, 3), (early_lcn, 2)], 0, len(blocks), 2)])
    expected['Folder/blocks.bin'] = blocks

    text = b'hello fuzz\n'
    v.records[18] = record(18, [standard_info(0x20), resident(ATTR_FILE_NAME, file_name('a.txt', ROOT, size=len(text)), 1),
                                resident(ATTR_DATA, text, 2)])
    expected['a.txt'] = text

    # Sparse: two clusters, a hole of three, one cluster; with a compression unit and no
    # compressed flag, as ntfs-3g writes sparse files (the holes are zeros, nothing expands).
    sparse = cluster_pattern('FG') + bytes(3 * CLUSTER) + cluster_pattern('H')
    a_lcn, _ = v.allocate(sparse[:2 * CLUSTER])
    b_lcn, _ = v.allocate(sparse[5 * CLUSTER:])
    v.records[19] = record(19, [standard_info(0x20 | FILE_ATTRIBUTE_SPARSE),
                                resident(ATTR_FILE_NAME, file_name('sparse.bin', ROOT, size=len(sparse)), 1),
                                non_resident(ATTR_DATA, [(a_lcn, 2), (None, 3), (b_lcn, 1)], 0, len(sparse), 2,
                                             flags=FLAG_SPARSE, unit_log=4, compressed_size=3 * CLUSTER)])
    expected['sparse.bin'] = sparse

    # Compressed: unit 0 LZNT1 data, unit 1 all holes (zeros), unit 2 stored whole (a writer may
    # keep a unit as it is), unit 3 LZNT1 data cut short by the file's end.
    unit = UNIT_CLUSTERS * CLUSTER
    words = b''.join(b'line %d of a compressible text\n' % (i % 37) for i in range(400))
    packed = words[:unit] + bytes(unit) + cluster_pattern('MNOPQRSTUVWXYZ01') + words[unit:unit + 3000]
    runs = []
    compressed_clusters = 0
    for u in range(4):
        piece = packed[u * unit:(u + 1) * unit]
        if u == 1:
            runs.append((None, UNIT_CLUSTERS))
            continue
        if u == 2:
            lcn, clusters = v.allocate(piece)
            runs.append((lcn, clusters))
            compressed_clusters += clusters
            continue
        stream = lznt1(piece)
        lcn, clusters = v.allocate(stream)
        assert clusters < UNIT_CLUSTERS
        runs += [(lcn, clusters), (None, UNIT_CLUSTERS - clusters)]
        compressed_clusters += clusters
    v.records[20] = record(20, [standard_info(0x20 | FILE_ATTRIBUTE_COMPRESSED),
                                resident(ATTR_FILE_NAME, file_name('packed.txt', ROOT, size=len(packed)), 1),
                                non_resident(ATTR_DATA, runs, 0, len(packed), 2, flags=FLAG_COMPRESSED, unit_log=4,
                                             compressed_size=compressed_clusters * CLUSTER)])
    expected['packed.txt'] = packed

    # Its data in two extents held by records 22 and 23, which an attribute list in 21 names.
    listed = cluster_pattern('IJKL')
    lo_lcn, _ = v.allocate(listed[:2 * CLUSTER])
    hi_lcn, _ = v.allocate(listed[2 * CLUSTER:])
    attribute_list = (list_entry(ATTR_STANDARD_INFO, 0, 21, 0) + list_entry(ATTR_FILE_NAME, 0, 21, 2) +
                      list_entry(ATTR_DATA, 0, 22, 0) + list_entry(ATTR_DATA, 2, 23, 0))
    v.records[21] = record(21, [standard_info(0x20), resident(ATTR_LIST, attribute_list, 1),
                                resident(ATTR_FILE_NAME, file_name('listed.bin', ROOT, size=len(listed)), 2)])
    v.records[22] = record(22, [non_resident(ATTR_DATA, [(lo_lcn, 2)], 0, len(listed), 0, stream_clusters=4)], base=21)
    v.records[23] = record(23, [non_resident(ATTR_DATA, [(hi_lcn, 2)], 2, len(listed), 0)], base=21)
    expected['listed.bin'] = listed

    v.records[16] = record(16, [standard_info(0x10), resident(ATTR_FILE_NAME, file_name('Folder', ROOT, directory=True), 1)],
                           directory=True)

    mft_clusters = MFT_RECORDS * RECORD // CLUSTER
    bitmap = bytearray(MFT_RECORDS // 8)
    for n in [0, 3, ROOT] + list(range(16, 24)):
        bitmap[n // 8] |= 1 << (n % 8)
    v.records[0] = record(0, [system[0], resident(ATTR_FILE_NAME, file_name('$MFT', ROOT, size=MFT_RECORDS * RECORD), 1),
                              non_resident(ATTR_DATA, [(MFT_LCN, mft_clusters)], 0, MFT_RECORDS * RECORD, 2),
                              resident(ATTR_BITMAP, bytes(bitmap), 3)])
    v.records[3] = record(3, [system[0], resident(ATTR_FILE_NAME, file_name('$Volume', ROOT), 1),
                              resident(ATTR_VOLUME_NAME, 'SEED'.encode('utf-16-le'), 2),
                              resident(ATTR_VOLUME_INFO, struct.pack('<QBBH', 0, 3, 1, 0), 3)])
    v.records[ROOT] = record(ROOT, [system[0], resident(ATTR_FILE_NAME, file_name('.', ROOT, directory=True), 1)],
                             directory=True)
    for number, data in v.records.items():
        at = MFT_LCN * CLUSTER + number * RECORD
        v.image[at:at + RECORD] = data

    boot = bytearray(SECTOR)
    boot[0:3] = b'\xEB\x52\x90'
    boot[3:11] = b'NTFS    '
    struct.pack_into('<HBH', boot, 11, SECTOR, CLUSTER // SECTOR, 0)
    boot[21] = 0xF8
    struct.pack_into('<HHI', boot, 24, 63, 255, 0)
    struct.pack_into('<QQQ', boot, 40, TOTAL_SECTORS - 1, MFT_LCN, MFT_LCN + mft_clusters // 2)
    boot[36] = 0x80  # drive number
    boot[38] = 0x80  # extended boot signature
    boot[64] = 0xF6  # records of 2^10 bytes
    boot[68] = 0xF4  # index blocks of 2^12 bytes
    struct.pack_into('<Q', boot, 72, 0x5EED5EED5EED5EED)
    boot[510:512] = b'\x55\xAA'
    v.image[0:SECTOR] = boot
    v.image[-SECTOR:] = boot  # the backup boot sector, beyond the sectors the volume counts
    return bytes(v.image), expected


def check_with_7z(image, expected):
    if shutil.which('7z') is None:
        return True
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, 'seed.img')
        with open(path, 'wb') as f:
            f.write(image)
        out = os.path.join(work, 'out')
        subprocess.run(['7z', 'x', '-tntfs', '-y', '-o' + out, path], capture_output=True, text=True)
        for name, data in expected.items():
            # 7-Zip takes any stream with a compression unit for LZNT1 and fails on the sparse
            # file (as on those ntfs-3g writes); our reader's tests check those against ntfscat.
            if name == 'sparse.bin':
                continue
            extracted = os.path.join(out, name)
            if not os.path.isfile(extracted) or open(extracted, 'rb').read() != data:
                sys.stderr.write('ntfs_seed.py: 7z gives other content for %s\n' % name)
                return False
    return True


def without_unread_files(image):
    # The volume with the data of $MFTMirr, $AttrDef and $UpCase (records 1, 4 and 10) zeroed:
    # our reader never reads them, and the case table alone (128 KB) would otherwise be most of a
    # seed made by mkntfs.
    image = bytearray(image)
    for number in (1, 4, 10):
        zero_data(image, number)
    return bytes(image)


def zero_data(image, number):
    # Zeroes the clusters of the unnamed non-resident $DATA of record `number`.
    sector = struct.unpack_from('<H', image, 11)[0]
    cluster = sector * image[13]
    per_record = struct.unpack_from('<b', image, 64)[0]
    record_size = 1 << -per_record if per_record < 0 else per_record * cluster
    at = struct.unpack_from('<Q', image, 48)[0] * cluster + number * record_size
    record = bytearray(image[at:at + record_size])
    usa = struct.unpack_from('<H', record, 4)[0]
    for i in range(record_size // sector):
        record[(i + 1) * sector - 2:(i + 1) * sector] = record[usa + 2 + 2 * i:usa + 4 + 2 * i]
    pos = struct.unpack_from('<H', record, 20)[0]
    while pos + 16 <= record_size:
        kind, length = struct.unpack_from('<II', record, pos)
        if kind == 0xFFFFFFFF or length < 16:
            break
        if kind == ATTR_DATA and record[pos + 8] and record[pos + 9] == 0:
            pairs = pos + struct.unpack_from('<H', record, pos + 32)[0]
            lcn = 0
            while record[pairs]:
                sizes = record[pairs]
                count = int.from_bytes(record[pairs + 1:pairs + 1 + (sizes & 15)], 'little')
                delta = record[pairs + 1 + (sizes & 15):pairs + 1 + (sizes & 15) + (sizes >> 4)]
                pairs += 1 + (sizes & 15) + (sizes >> 4)
                if delta:
                    lcn += int.from_bytes(delta, 'little', signed=True)
                    image[lcn * cluster:(lcn + count) * cluster] = bytes(count * cluster)
        pos += length


def main():
    if sys.argv[1] == '--without-unread-files':
        image = open(sys.argv[2], 'rb').read()
        open(sys.argv[3], 'wb').write(without_unread_files(image))
        return
    image, expected = build()
    if not check_with_7z(image, expected):
        sys.exit(1)
    with open(sys.argv[1], 'wb') as f:
        f.write(image)


if __name__ == '__main__':
    main()
