#!/usr/bin/env python3
# Rewrites a FAT32 volume (as mkfs.fat and mtools make it, 65,525 clusters at least) into one of
# the same layout with only its first CLUSTERS clusters: the FATs cut to what those need and the
# data area moved up behind them. Readers take the type from the layout, so it stays FAT32
# (fsck.fat and 7z read it; mtools refuses so few clusters), and its FAT is a few KB instead of
# 256 KB. Both boot sectors and the FSInfo free count follow.
# Usage: small_fat32_seed.py VOLUME OUT CLUSTERS
import struct
import sys

src, dst, keep = sys.argv[1], sys.argv[2], int(sys.argv[3])
volume = bytearray(open(src, 'rb').read())
reserved = struct.unpack_from('<H', volume, 14)[0]
fats = volume[16]
per_cluster = volume[13]
old_fat_sectors = struct.unpack_from('<I', volume, 36)[0]
if struct.unpack_from('<H', volume, 22)[0] != 0 or old_fat_sectors == 0:
    sys.exit('not a FAT32 volume')
data_start = reserved + fats * old_fat_sectors
fat_sectors = ((keep + 2) * 4 + 511) // 512
fat = bytes(volume[reserved * 512:(reserved + fat_sectors) * 512])
used = sum(1 for c in range(2, keep + 2) if struct.unpack_from('<I', fat, c * 4)[0] & 0x0FFFFFFF)
total = reserved + fats * fat_sectors + keep * per_cluster
for boot in (0, 6):  # the boot sector and its backup
    struct.pack_into('<H', volume, boot * 512 + 19, 0)
    struct.pack_into('<I', volume, boot * 512 + 32, total)
    struct.pack_into('<I', volume, boot * 512 + 36, fat_sectors)
struct.pack_into('<I', volume, 512 + 488, keep - used)  # FSInfo, sector 1
data = volume[data_start * 512:(data_start + keep * per_cluster) * 512]
open(dst, 'wb').write(bytes(volume[:reserved * 512]) + fat * fats + bytes(data))
