#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets with the outside tools and generators the tests use:
# small images (tens of KB where the format allows), one folder per target under OUT. Nothing
# made here is committed; the build runs this into its own folder.
# Usage: make_seeds.sh OUT BIN_DIR
# BIN_DIR holds ztcmd and the main program, which write the DAA, KVF and XDI seeds.
set -uo pipefail
out="$1"
bin="$2"
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
have() { command -v "$1" >/dev/null 2>&1; }
seed() { mkdir -p "$out/$1"; cp "$2" "$out/$1/$3"; }
# Cuts the zeros at the end of a file (after its last non-zero 4 KB page).
cut_zero_tail() {
  python3 - "$1" <<'PY'
import os, sys
data = open(sys.argv[1], 'rb').read()
end = len(data.rstrip(b'\0'))
os.truncate(sys.argv[1], min(len(data), (end + 4095) // 4096 * 4096))
PY
}

# A small tree: a text file, a file spanning several blocks, a nested folder, a long name.
tree="$work/tree"
mkdir -p "$tree/Folder/Deeper"
printf 'hello fuzz\n' >"$tree/a.txt"
head -c 20000 /dev/urandom >"$tree/Folder/blocks.bin"
printf 'deep\n' >"$tree/Folder/Deeper/A file with a long name.txt"
# The same shape with a multi-block file of one repeated byte: the seeds that hold their tree
# whole, as extents or compressed (ext2, XBOX, WIM, the containers' inner image) stay small, and
# libFuzzer's work per input grows with its size.
light="$work/light"
mkdir -p "$light/Folder/Deeper"
cp "$tree/a.txt" "$light/a.txt"
head -c 14000 /dev/zero | tr '\0' x >"$light/Folder/blocks.bin"
cp "$tree/Folder/Deeper/A file with a long name.txt" "$light/Folder/Deeper/"

# ISO 9660, Joliet, Rock Ridge, El Torito.
if have xorriso; then
  xorriso -as mkisofs -quiet -no-pad -J -R -V SEED -o "$work/plain.iso" "$tree" 2>/dev/null && seed iso9660 "$work/plain.iso" joliet.iso
  head -c 2048 /dev/zero >"$tree/boot.img"
  xorriso -as mkisofs -quiet -no-pad -J -b boot.img -no-emul-boot -o "$work/boot.iso" "$tree" 2>/dev/null && seed iso9660 "$work/boot.iso" eltorito.iso
  rm -f "$tree/boot.img"
  xorriso -as mkisofs -quiet -no-pad -hfsplus -o "$work/hybrid.iso" "$tree" 2>/dev/null && seed hfs "$work/hybrid.iso" hybrid.iso
fi
if have genisoimage; then
  genisoimage -quiet -no-pad -udf -o "$work/udf.iso" "$tree" 2>/dev/null && seed udf "$work/udf.iso" genisoimage-udf.iso
  # mkudffs makes no metadata partition: the same volume rewritten to keep its folders in one.
  [ -f "$work/udf.iso" ] && python3 "$here/fuzz/udf_metadata_seed.py" "$work/udf.iso" "$work/udf-metadata.iso" &&
    seed udf "$work/udf-metadata.iso" metadata-partition.iso
  genisoimage -quiet -no-pad -o "$work/small.iso" "$tree" 2>/dev/null && seed iso9660 "$work/small.iso" plain.iso
fi
if have mkudffs; then
  # UDF 2.50 keeps its files in a metadata partition.
  # mkudffs makes 2.50 only for BD-R (the media type must come before the revision).
  for kind in hd:2.01 bdr:2.50; do
    rev="${kind##*:}"
    rm -f "$work/udf$rev.img"
    truncate -s 1M "$work/udf$rev.img"
    mkudffs --media-type="${kind%%:*}" --blocksize=2048 --udfrev="$rev" "$work/udf$rev.img" >/dev/null 2>&1 &&
      seed udf "$work/udf$rev.img" "mkudffs-$rev.iso"
  done
fi
if have hformat && have hcopy; then
  truncate -s 800K "$work/hfs.img"
  hformat -l SEED "$work/hfs.img" >/dev/null 2>&1 && hmount "$work/hfs.img" >/dev/null 2>&1 &&
    hcopy "$tree/a.txt" :a.txt >/dev/null 2>&1 && hcopy "$tree/Folder/blocks.bin" :blocks.bin >/dev/null 2>&1
  humount >/dev/null 2>&1
  seed hfs "$work/hfs.img" hfs.iso
fi
# A tiny HFS+ volume of our own whose file runs past eight extents into the overflow B-tree (no
# tool here makes small or fragmented HFS+ volumes).
python3 "$here/fuzz/hfsplus_extents_seed.py" "$work/fragments.img" SEED "$tree/a.txt" "$tree/Folder/blocks.bin" &&
  seed hfs "$work/fragments.img" extents-overflow.iso
if have mkfs.hfsplus; then
  truncate -s 1M "$work/hfsplus.img"
  mkfs.hfsplus -v SEED "$work/hfsplus.img" >/dev/null 2>&1 && seed hfs "$work/hfsplus.img" hfsplus.iso
fi
if [ -f "$here/tests/filesystems/make_xdvdfs.py" ]; then
  python3 "$here/tests/filesystems/make_xdvdfs.py" "$light" "$work/xbox.iso" >/dev/null 2>&1 && seed xbox "$work/xbox.iso" xdvdfs.iso
fi

# Disk images: FAT12/16/32, NTFS (a compressed file and many attributes where ntfs-3g can make
# them), ext2/3, and the same FAT volume inside VHD, VMDK and VDI.
if have mkfs.fat && have mcopy; then
  for kind in 12:64 16:4200 32:34000; do
    bits="${kind%%:*}"; kib="${kind##*:}"
    rm -f "$work/fat$bits.img"
    mkfs.fat -C -F "$bits" -S 512 -s 1 "$work/fat$bits.img" "$kib" >/dev/null 2>&1 || continue
    mmd -i "$work/fat$bits.img" "::/Folder" >/dev/null 2>&1
    mcopy -i "$work/fat$bits.img" "$tree/a.txt" "::/a long file name.txt" >/dev/null 2>&1
    mcopy -i "$work/fat$bits.img" "$tree/Folder/blocks.bin" "::/Folder/blocks.bin" >/dev/null 2>&1
    # FAT32 by its layout, cut to 2,000 clusters once mtools has written it (mtools wants 65,525):
    # every execution reads the whole FAT, 256 KB at 65,525 clusters, a few KB here.
    [ "$bits" = 32 ] && python3 "$here/fuzz/small_fat32_seed.py" "$work/fat32.img" "$work/fat32-small.img" 2000 &&
      mv "$work/fat32-small.img" "$work/fat32.img"
    # FAT16 needs 4,085 clusters (2 MB); the start of the volume holds the FATs, the root and the
    # files, the rest is zeros. The fat target has the whole volume as extents (below); the
    # end-to-end target has it cut after its last data, a volume cut short, which it must refuse.
    mkdir -p "$work/fat-volumes"
    cp "$work/fat$bits.img" "$work/fat-volumes/fat$bits.img"
    [ "$bits" = 12 ] || cut_zero_tail "$work/fat$bits.img"
    seed fat "$work/fat$bits.img" "fat$bits.img"
  done
  if have qemu-img && [ -f "$work/fat12.img" ]; then
    for format in vpc:vhd vmdk:vmdk vdi:vdi; do
      # A fixed VHD: a dynamic one spends 2 MB on its one block.
      options=(); [ "${format##*:}" = vhd ] && options=(-o subformat=fixed)
      qemu-img convert -q -O "${format%%:*}" "${options[@]}" "$work/fat12.img" "$work/disk.${format##*:}" 2>/dev/null &&
        seed vdisk "$work/disk.${format##*:}" "fat12.${format##*:}"
    done
  fi
fi
# mkntfs volumes are seeds without the system files our reader never reads (a 128 KB case table).
seed_ntfs() {
  python3 "$here/fuzz/ntfs_seed.py" --without-unread-files "$1" "$1.seed" && seed ntfs "$1.seed" "$2"
}
if have mkntfs; then
  truncate -s 1100K "$work/ntfs.img"
  if mkntfs -q -F -f -c 512 "$work/ntfs.img" >/dev/null 2>&1; then
    have ntfscp && ntfscp -f "$work/ntfs.img" "$light/Folder/blocks.bin" blocks.bin >/dev/null 2>&1
    seed_ntfs "$work/ntfs.img" ntfs.img
  fi
  # Through ntfs-3g (when FUSE lets it mount): an LZNT1-compressed file, and a file with so many
  # names that its record overflows into an attribute list.
  rm -f "$work/ntfs.img"
  truncate -s 1100K "$work/ntfs.img"
  mkdir -p "$work/ntfs-mount"
  if have ntfs-3g && have fusermount && mkntfs -q -F -f -c 512 "$work/ntfs.img" >/dev/null 2>&1 &&
     ntfs-3g "$work/ntfs.img" "$work/ntfs-mount" >/dev/null 2>&1; then
    python3 - "$work/ntfs-mount" <<'PY'
import os, sys
m = sys.argv[1]
os.makedirs(os.path.join(m, 'packed'))
os.setxattr(os.path.join(m, 'packed'), 'system.ntfs_attrib_be', (0x810).to_bytes(4, 'big'))
with open(os.path.join(m, 'packed', 'text.txt'), 'w') as f:
    f.write(''.join('line %d of a compressible text\n' % (i % 97) for i in range(1500)))
target = os.path.join(m, 'linked.txt')
with open(target, 'w') as f:
    f.write('one file, many names\n')
for i in range(60):
    os.link(target, os.path.join(m, 'a name long enough to fill the record quickly %03d.txt' % i))
PY
    made=$?
    fusermount -u "$work/ntfs-mount" >/dev/null 2>&1
    [ "$made" = 0 ] && seed_ntfs "$work/ntfs.img" compressed-and-listed.img
  fi
fi
# A small volume of our own with every way of storing a file's data (no tool here makes one
# without the hundreds of KB of system files our reader never reads).
python3 "$here/fuzz/ntfs_seed.py" "$work/ntfs-small.img" && seed ntfs "$work/ntfs-small.img" small.img
if have mke2fs; then
  for fs in ext2 ext3; do
    rm -f "$work/$fs.img"
    # The ext2 reader serves partitions: the volume goes behind a one-entry partition table.
    mke2fs -q -F -t "$fs" -b 1024 -N 16 -d "$light" "$work/$fs.img" 256 >/dev/null 2>&1 &&
      python3 - "$work/$fs.img" "$work/$fs-disk.img" <<'PY' && seed ext2 "$work/$fs-disk.img" "$fs.img"
import struct, sys
volume = open(sys.argv[1], 'rb').read()
start = 2  # sectors: the volume begins 1 KB in
mbr = bytearray(512)
struct.pack_into('<B3sB3sII', mbr, 446, 0, b'\0\0\0', 0x83, b'\0\0\0', start, len(volume) // 512)
mbr[510:512] = b'\x55\xaa'
open(sys.argv[2], 'wb').write(bytes(mbr) + bytes(512 * (start - 1)) + volume)
PY
  done
fi

# WIM with both compressions, and its chunks for the decoders.
if have wimlib-imagex; then
  # The compressed images get a file of three chunks, so that reads decode several chunks at once
  # (stored whole, it would make the uncompressed image large).
  cp -r "$light" "$work/wim-tree"
  head -c 70000 /dev/zero | tr '\0' y >"$work/wim-tree/chunks.bin"
  for compress in lzx xpress none; do
    source="$work/wim-tree"
    [ "$compress" = none ] && source="$light"
    wimlib-imagex capture "$source" "$work/$compress.wim" --compress="$compress" >/dev/null 2>&1 &&
      seed wim "$work/$compress.wim" "$compress.wim"
  done
fi

# Containers made by the generators of the tests and by our own writers (with a password and
# in volumes, so the seeds reach those paths).
iso="$work/small.iso"
[ -f "$iso" ] || iso="$work/plain.iso"
# The containers hold a plain ISO of the light tree; runs and chunks of a few KB, so that the
# kinds stored raw cost little and every kind the generators write occurs.
inner="$work/inner.iso"
have genisoimage && genisoimage -quiet -no-pad -o "$inner" "$light" 2>/dev/null || inner="$iso"
if [ -f "$inner" ]; then
  python3 "$here/tests/containers/make_dmg.py" "$inner" "$work/seed.dmg" --run-sectors 8 --kinds zlib,bzip2,zlib,raw \
    >/dev/null 2>&1 && seed dmg "$work/seed.dmg" seed.dmg
  python3 "$here/tests/containers/make_isz.py" "$inner" "$work/seed" --chunk-size 8192 --kinds zlib,bzip2,zlib,raw \
    >/dev/null 2>&1 && seed isz "$work/seed.isz" seed.isz
  python3 "$here/tests/containers/make_uif.py" "$inner" "$work/seed.uif" --run-sectors 2 --kinds zlib,zlib,zlib,raw \
    >/dev/null 2>&1 && seed uif "$work/seed.uif" seed.uif
fi
if [ -f "$iso" ]; then
  python3 "$here/tests/containers/nrg_generator.py" "$work/seed.nrg" --iso "$iso" >/dev/null 2>&1 && seed nrg "$work/seed.nrg" seed.nrg
  if [ -x "$bin/ztcmd" ]; then
    # A set of two volumes (its later volume is a seed of its own). Our writers take volumes of
    # 128 KB and up, and a target reads its whole input at every execution: a small image is
    # written as a set of one volume, which volume_set_seed.py cuts in two halfway through its
    # chunk data. The image holds one 160 KB file of 2 KB blocks, each a few random bytes (long
    # Huffman codes) and text, over three or four 64 KB chunks: every full chunk packs to about the
    # same size and the first one (with the folders) to no more, so the cut falls after the first.
    mkdir -p "$work/volume-tree"
    python3 - "$work/volume-tree/mixed.bin" <<'PY'
import os, sys
text = ''.join('line %d of a file spread over chunks\n' % i for i in range(60)).encode()
open(sys.argv[1], 'wb').write(b''.join(os.urandom(32) + text[:2016] for _ in range(80)))
PY
    have genisoimage && genisoimage -quiet -no-pad -o "$work/volumes.iso" "$work/volume-tree" 2>/dev/null
    export XDG_RUNTIME_DIR="$work/run" VELMORABINDER_CONFIG_DIR="$work/config"
    mkdir -p "$XDG_RUNTIME_DIR" "$VELMORABINDER_CONFIG_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    for ext in daa kvf xdi; do
      "$bin/ztcmd" convert "$inner" -o "$work/plain.$ext" </dev/null >/dev/null 2>&1 && seed "$ext" "$work/plain.$ext" "plain.$ext"
      # The fuzz programs answer every password question with this one (fuzz/fuzz_support.h).
      "$bin/ztcmd" convert "$inner" -o "$work/locked.$ext" -setpassword secret </dev/null >/dev/null 2>&1 &&
        seed "$ext" "$work/locked.$ext" "password.$ext"
      mkdir -p "$work/whole-$ext" "$work/split-$ext"
      [ -f "$work/volumes.iso" ] &&
        "$bin/ztcmd" convert "$work/volumes.iso" -o "$work/whole-$ext/split.$ext" -volsize 128K </dev/null >/dev/null 2>&1
      whole=("$work/whole-$ext"/*)
      [ -f "${whole[0]}" ] && python3 "$here/fuzz/volume_set_seed.py" "$work/split-$ext/$(basename "${whole[0]}")" "${whole[@]}"
      for part in "$work/split-$ext"/*; do [ -f "$part" ] && seed "$ext" "$part" "volume-$(basename "$part")"; done
    done
  fi
fi

# Sheets: cue sheets of every track kind, and MDS sheets from the NRG generator's companion.
mkdir -p "$out/cue"
printf 'FILE "input.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' >"$out/cue/mode1.cue"
printf 'FILE "a.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\nFILE "b.wav" WAVE\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n' >"$out/cue/mixed.cue"
printf 'CATALOG 0000000000000\nFILE "x.iso" BINARY\n  TRACK 01 MODE1/2048\n    FLAGS DCP\n    INDEX 01 00:00:00\nREM SESSION 02\n' >"$out/cue/catalog.cue"
if [ -f "$iso" ] && [ -x "$bin/ztcmd" ]; then
  "$bin/ztcmd" convert "$iso" -o "$work/sheet.bin" </dev/null >/dev/null 2>&1 && [ -f "$work/sheet.cue" ] && seed cue "$work/sheet.cue" written.cue
fi
mkdir -p "$out/mds"
python3 - "$out/mds/one-track.mds" <<'PY'
import struct, sys
# A one-session, one-track MDS: header, session block, track block, extra block, footer.
head = bytearray(0x58)
head[0:16] = b"MEDIA DESCRIPTOR"
head[16:18] = bytes([1, 3])
struct.pack_into("<HH", head, 0x12, 0, 1)  # medium type, sessions
struct.pack_into("<I", head, 0x50, 0x58)   # sessions offset
session = struct.pack("<iiHBBBBHI", 0, 174, 1, 1, 0, 1, 0, 0, 0x58 + 24)
track = bytearray(80)
track[0] = 0xAA
track[1] = 0
struct.pack_into("<BBBB", track, 0, 0xAA, 0, 0x14, 0)
track[4] = 1
struct.pack_into("<H", track, 0x10, 2048)
struct.pack_into("<I", track, 0x24, 0)
open(sys.argv[1], "wb").write(bytes(head) + session + bytes(track))
PY

# The end-to-end target takes one name-choosing byte first: its low half the index in the
# target's extension list (iso 0, bin 1, daa 2, nrg 3, dmg 4, uif 5, isz 6, kvf 7, xdi 8, mdf 9,
# img 10, vhd 11, vmdk 12, vdi 13, wim 14, cue 15), its high half an outer name (below); then
# the file as extents.
mkdir -p "$out/open_file"
prefix() {
  python3 "$here/fuzz/image_extents.py" "$2" "$work/prefixed" &&
    { printf "\\x$(printf %02x "$1")"; cat "$work/prefixed"; } >"$out/open_file/$3"
}
index_of() {
  case "$1" in
    iso) echo 0 ;; daa) echo 2 ;; nrg) echo 3 ;; dmg) echo 4 ;; uif) echo 5 ;; isz) echo 6 ;; kvf) echo 7 ;;
    xdi) echo 8 ;; img) echo 10 ;; vhd) echo 11 ;; vmdk) echo 12 ;; vdi) echo 13 ;; wim) echo 14 ;; cue) echo 15 ;;
    *) echo 0 ;;
  esac
}
for folder in "$out"/*/; do
  family="$(basename "$folder")"
  [ "$family" = open_file ] && continue
  for file in "$folder"*; do
    [ -f "$file" ] || continue
    ext="${file##*.}"
    prefix "$(index_of "$ext")" "$file" "$family-$(basename "$file")"
  done
done

# Images inside compressed streams and archives, opened by such names: the first byte's high
# half chooses the outer name (128 .gz, 144 .bz2, 160 .xz, 176 .zip, 192 .7z, 208 .tar, 224
# .tgz, 240 .txz), its low half the image's (0 iso). A small image, and one whose file lies past
# the first 2 MiB of the stream (all that is unpacked to see what it holds), so that reading the
# file unpacks further.
if have genisoimage; then
  far="$work/far"
  mkdir -p "$far"
  cp "$light/a.txt" "$far/a.txt"
  head -c 2500000 /dev/zero | tr '\0' y >"$far/far.bin"
  for image in light far; do
    iso="$work/$image.iso"
    genisoimage -quiet -no-pad -o "$iso" "$work/$image" 2>/dev/null || continue
    have gzip && gzip -9 -c "$iso" >"$iso.gz" && prefix 128 "$iso.gz" "stream-$image.iso.gz"
    have bzip2 && bzip2 -9 -c "$iso" >"$iso.bz2" && prefix 144 "$iso.bz2" "stream-$image.iso.bz2"
    have xz && xz -c "$iso" >"$iso.xz" && prefix 160 "$iso.xz" "stream-$image.iso.xz"
  done
  if [ -f "$work/light.iso" ]; then
    have zip && (cd "$work" && zip -q -X light.zip light.iso) && prefix 176 "$work/light.zip" archive-light.iso.zip
    have 7z && 7z a -bd -bso0 "$work/light.7z" "$work/light.iso" >/dev/null && prefix 192 "$work/light.7z" archive-light.iso.7z
    tar -C "$work" -cf "$work/light.tar" light.iso && prefix 208 "$work/light.tar" archive-light.iso.tar
  fi
fi

# The udf, ntfs, ext2, xbox, hfs, iso9660, nrg, vdisk and fat targets read their images as
# extents of non-zero sectors, as the end-to-end target above has every file; FAT volumes whole,
# as their seeds above are cut.
for file in "$out"/{udf,ntfs,ext2,xbox,hfs,iso9660,nrg,vdisk}/*; do
  [ -f "$file" ] || continue
  python3 "$here/fuzz/image_extents.py" "$file" "$work/extents" && mv "$work/extents" "$file"
done
for file in "$out/fat"/*; do
  [ -f "$file" ] || continue
  python3 "$here/fuzz/image_extents.py" "$work/fat-volumes/$(basename "$file")" "$file"
done

# Each family target's seeds again with ranged reads at their end, so that its campaign starts
# with mid-entry reads of every kind of chunk, block and extent.
for folder in "$out"/*/; do
  family="$(basename "$folder")"
  case "$family" in open_file|cue|mds) continue ;; esac
  for file in "$folder"*; do
    [ -f "$file" ] && python3 "$here/fuzz/add_ranged_reads.py" "$file" "$file.ranged"
  done
done

# The drive's reads: images a drive reads straight from the file (ISO), through a container's
# decoder (DAA, ISZ, XDI, KVF) and through the archive library (zip stored and deflated, 7z), each
# with failing ranges at its end (fuzz/add_failing_ranges.py). The containers and the compressed
# archives hold the file spread over chunks (made above for the volume seeds), so that a file's
# data lies in chunks of its own, which the open has not read. The first byte is the image's
# extension in the target's list (iso 0, daa 2, isz 3, xdi 4, kvf 5, zip 8, 7z 9), then the file
# as extents.
mkdir -p "$out/drive_reads"
if [ -x "$bin/ztcmd" ] && [ -f "$work/volumes.iso" ]; then
  for ext in daa xdi kvf; do
    "$bin/ztcmd" convert "$work/volumes.iso" -o "$work/chunks.$ext" </dev/null >/dev/null 2>&1
  done
fi
if have 7z; then
  (cd "$tree" && 7z a -bd -bso0 -tzip -mx=0 "$work/stored.zip" .) >/dev/null 2>&1
  [ -d "$work/volume-tree" ] && (cd "$work/volume-tree" && 7z a -bd -bso0 -tzip -mx=1 "$work/deflated.zip" . &&
    7z a -bd -bso0 -mx=1 -ms=off "$work/chunks.7z" .) >/dev/null 2>&1
fi
for entry in 0:plain.iso 2:chunks.daa 3:seed.isz 4:chunks.xdi 5:chunks.kvf 8:stored.zip 8:deflated.zip 9:chunks.7z; do
  file="$work/${entry#*:}"
  [ -f "$file" ] && python3 "$here/fuzz/image_extents.py" "$file" "$work/drive-extents" &&
    { printf "\\x$(printf %02x "${entry%%:*}")"; cat "$work/drive-extents"; } >"$work/drive-input" &&
    python3 "$here/fuzz/add_failing_ranges.py" "$work/drive-input" "$(stat -c %s "$file")" "$out/drive_reads/${entry#*:}"
done

# The writers over sources that fail once open: ISO into zip and XDI, FAT16 into KVF, ext2 into
# ISO and 7z, NTFS into DAA, DAA into BIN, each with failing ranges at its end. The first byte is
# the output's index in the target's list (iso 0, bin 1, daa 2, xdi 3, kvf 4, zip 5, 7z 6) times
# 16 plus the source's (iso 0, img 1, daa 2), then the file as extents.
mkdir -p "$out/writer_faults"
for entry in 80:plain.iso 48:plain.iso 65:fat16.img 1:ext2-disk.img 97:ext2-disk.img 33:ntfs-small.img 18:chunks.daa; do
  file="$work/${entry#*:}"
  [ -f "$file" ] && python3 "$here/fuzz/image_extents.py" "$file" "$work/writer-extents" &&
    { printf "\\x$(printf %02x "${entry%%:*}")"; cat "$work/writer-extents"; } >"$work/writer-input" &&
    python3 "$here/fuzz/add_failing_ranges.py" "$work/writer-input" "$(stat -c %s "$file")" \
      "$out/writer_faults/${entry%%:*}-${entry#*:}"
done

# Music files: CD audio and other PCM from sox, MP3 with its Info/LAME frame from lame and
# FFmpeg (an ID3v2 tag before one of them). Only their starts matter to the header readers.
mkdir -p "$out/audio_headers"
if have sox; then
  sox -n -r 44100 -c 2 -b 16 "$work/cd.wav" synth 0.05 sine 440 2>/dev/null && seed audio_headers "$work/cd.wav" cd.wav
  sox -n -r 48000 -c 1 -b 24 "$work/other.wav" synth 0.02 sine 440 2>/dev/null && seed audio_headers "$work/other.wav" other.wav
  if [ -f "$work/cd.wav" ] && have lame; then
    lame --quiet "$work/cd.wav" "$work/lame.mp3" 2>/dev/null && head -c 8192 "$work/lame.mp3" >"$out/audio_headers/lame.mp3"
    lame --quiet --tt Seed --ta Fuzz --id3v2-only "$work/cd.wav" "$work/tagged.mp3" 2>/dev/null &&
      head -c 8192 "$work/tagged.mp3" >"$out/audio_headers/id3v2.mp3"
  fi
fi
if have ffmpeg; then
  ffmpeg -loglevel quiet -f lavfi -i "sine=frequency=440:duration=0.1:sample_rate=22050" -ac 1 "$work/lavc.mp3" 2>/dev/null &&
    head -c 8192 "$work/lavc.mp3" >"$out/audio_headers/mpeg2-lavc.mp3"
fi

# The console channel: the first byte chooses the side (0 the program's output with its echo
# markers, 1 the answers ztcmd relays, 2 the arguments, NUL-separated).
mkdir -p "$out/console_channel"
printf '\x00Opening image...\r\nPassword: <E0><E1>\r\n100%%\r\n<E' >"$out/console_channel/output.txt"
printf '\x01maybe\ny\r\n7\n2\nYesAll\nsecret\nn\n\nc\n' >"$out/console_channel/answers.txt"
printf '\x02extract\0/tmp/a.iso\0-od\0/tmp/out\0-password\0secret\0-r' >"$out/console_channel/extract.args"
printf '\x02convert\0in.iso\0-o\0out.daa\0-volsize\0128K\0-setpassword\0x' >"$out/console_channel/convert.args"
printf '\x02setvdnum\x0024' >"$out/console_channel/drives.args"

# The decoders: the deflate chunks of a DAA seed, WIM chunks, and language files.
mkdir -p "$out/deflate" "$out/lzx" "$out/xpress" "$out/language"
printf '\x00' | cat - "$tree/a.txt" | python3 -c 'import sys,zlib; d=sys.stdin.buffer.read(); c=zlib.compressobj(9,zlib.DEFLATED,-15); sys.stdout.buffer.write(d[:1]+c.compress(d[1:])+c.flush())' >"$out/deflate/text.raw"
head -c 30000 /dev/urandom | python3 -c 'import sys,zlib; d=sys.stdin.buffer.read(); c=zlib.compressobj(1,zlib.DEFLATED,-15); sys.stdout.buffer.write(b"\x00"+c.compress(d)+c.flush())' >"$out/deflate/random.raw"
for compress in lzx xpress; do
  if [ -f "$work/$compress.wim" ]; then
    # The first stored resource's start: enough for the decoders to begin with real chunks.
    python3 - "$work/$compress.wim" "$out/$compress/chunk.bin" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
start = 208
chunk = data[start:start + 4096]
open(sys.argv[2], "wb").write(bytes([0x00, 0x80]) + chunk)
PY
  fi
done
if [ -f "$here/tests/core/lang_file_gen.py" ]; then
  cat >"$work/lang.json" <<'JSON'
{"records": [{"field": 1, "u16": 1033}, {"field": 2, "text": "Seed"}, {"field": 5, "text": "Seed"},
             {"field": 3, "text": "Sans"}, {"field": 4, "u32": 9},
             {"strings": [[30810, "Out of memory"], [1480, "%d Files, %d Folders"]]},
             {"controls": [[1001, "OK"], [65535, "key", "Keyed"]], "dialog": 200}]}
JSON
  python3 "$here/tests/core/lang_file_gen.py" "$work/lang.json" "$out/language/seed.lng" >/dev/null 2>&1
fi
printf 'LANG' >"$out/language/magic-only.lng"

# Tars whose headers the tar header reader walks: GNU incremental dumps (old GNU headers with
# times, long names, a dump list) in both GNU formats, a GNU sparse file whose map needs
# extension blocks, and a pax tar with a size record.
mkdir -p "$out/tar_headers"
if have tar; then
  sparse="$work/sparse-tree"
  mkdir -p "$sparse/$(printf 'l%.0s' $(seq 1 120))"
  python3 -c 'import sys
with open(sys.argv[1], "wb") as f:
    for k in range(12):
        f.seek(k * 8192)
        f.write(b"data")
' "$sparse/holes.bin"
  cp "$tree/a.txt" "$sparse/$(printf 'l%.0s' $(seq 1 120))/"
  for format in gnu oldgnu; do
    tar --format=$format -S -g "$work/snap-$format" -cf "$out/tar_headers/$format-g.tar" -C "$sparse" . 2>/dev/null
  done
  tar --format=posix --pax-option=size:=4 -cf "$out/tar_headers/pax.tar" -C "$tree" a.txt 2>/dev/null
fi

# Task files as scripts write them: UTF-16LE through iconv, with and without a byte-order mark.
mkdir -p "$out/task_file"
printf -- '-c NEW_SCD New Archive.zip\r\n-c ADD /tmp/a b\r\n-c ADD /tmp/c\r\n-c SAVE_TO /tmp/x.zip\r\n-c EXIT\r\n' |
  iconv -f UTF-8 -t UTF-16LE >"$out/task_file/save.task"
printf -- '-c OPEN  /tmp/disc image.iso  \n-C EXEC /bin/true\n-c\n\t -c EXTRACT_TO /tmp/out\n' |
  iconv -f UTF-8 -t UTF-16 >"$out/task_file/bom.task"
exit 0
