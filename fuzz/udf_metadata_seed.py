# Turns a UDF image with one physical partition (genisoimage makes one) into one whose file set
# and folders lie in a metadata partition (UDF 2.50): a metadata partition map, a metadata file
# and its mirror that map it block for block onto the physical partition, the file set and the
# root folder addressed through it, every changed descriptor given its CRC and tag checksum.
# Usage: udf_metadata_seed.py IN OUT
import struct, sys

SECTOR = 2048
data = bytearray(open(sys.argv[1], 'rb').read())


def crc16(block):
    crc = 0
    for byte in block:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def seal(at, length):
    # The descriptor CRC covers the bytes after the 16-byte tag; the tag checksum its other bytes.
    struct.pack_into('<HH', data, at + 8, crc16(data[at + 16:at + length]), length - 16)
    data[at + 4] = sum(data[at:at + 4]) + sum(data[at + 5:at + 16]) & 0xFF


def tag(at):
    return struct.unpack_from('<H', data, at)[0]


sectors = len(data) // SECTOR
start = length = None
for s in range(sectors):
    if tag(s * SECTOR) == 5:
        start, length = struct.unpack_from('<II', data, s * SECTOR + 188)
free = [b for b in range(length) if data[(start + b) * SECTOR:(start + b + 1) * SECTOR] == bytes(SECTOR)]
# The metadata file (type 250) and its mirror (251): file entries whose one extent maps the
# metadata partition onto the whole physical partition, block for block.
def metadata_file(block, file_type):
    fe = (start + block) * SECTOR
    struct.pack_into('<HHBBHHHI', data, fe, 261, 2, 0, 0, 0, 0, 0, block)
    struct.pack_into('<IHHHBB', data, fe + 16, 0, 4, 0, 1, 0, file_type)
    struct.pack_into('<H', data, fe + 34, 0)  # short allocation descriptors
    struct.pack_into('<H', data, fe + 48, 1)
    struct.pack_into('<QQ', data, fe + 56, length * SECTOR, length)
    struct.pack_into('<II', data, fe + 168, 0, 8)
    struct.pack_into('<II', data, fe + 176, length * SECTOR, 0)
    seal(fe, 176 + 8)


block, mirror = free[-1], free[-2]
metadata_file(block, 250)
metadata_file(mirror, 251)

for s in range(sectors):
    at = s * SECTOR
    if tag(at) == 6 and struct.unpack_from('<I', data, at + 268)[0] == 1:
        number = struct.unpack_from('<H', data, at + 444)[0]
        table = struct.unpack_from('<I', data, at + 264)[0]
        m = at + 440 + table
        data[m:m + 64] = bytes(64)
        struct.pack_into('<BB', data, m, 2, 64)
        data[m + 5:m + 28] = b'*UDF Metadata Partition'
        struct.pack_into('<H', data, m + 28, 0x0250)
        struct.pack_into('<HHIIIIH', data, m + 36, 1, number, block, mirror, 0xFFFFFFFF, 32, 1)
        struct.pack_into('<II', data, at + 264, table + 64, 2)
        struct.pack_into('<H', data, at + 256, 1)  # the file set lies in the metadata partition
        seal(at, 440 + table + 64)
    elif tag(at) == 256 and start <= s < start + length:
        struct.pack_into('<H', data, at + 408, 1)  # and so does the root folder
        seal(at, 512)
open(sys.argv[2], 'wb').write(bytes(data))
