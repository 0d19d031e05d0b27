#!/usr/bin/env bash
# Reading through a virtual drive's FUSE folder, each measure against what a user would do
# instead, the whole programs in alternating order, ROUNDS rounds (at least 3); every figure is
# the median of its rounds, and the machine's load is printed with each measure.
#  1. A tree of files (small, middle-sized and big) read with tar from the folder of a mounted
#     ISO, against the same tree on disk and against fuseiso mounting the same ISO: right after a
#     fresh mount (nothing of the folder in the kernel's caches) and warm (the same mount read a
#     second time). The image and the disk tree are in the page cache alike.
#  2. Every file of a mounted DAA read through the folder against ztcmd extract of the same DAA.
#  3. One deflate entry of a zip (ZIP_MB of text) read in 1 MiB steps from front to back, each
#     step a reader of its own that opens the file and seeks to its offset, against cat reading
#     the same entry straight through. A drive that started decompressing again from the
#     entry's start for each step would take time in the square of the size.
# Usage: bench/virtual_drive_bench.sh [BIN_DIR] [TREE_MB] [DAA_MB] [ZIP_MB] [ROUNDS]
#        (default build/bin, 512, 1024, 1024, 3; 0 MB skips a measure)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$here/build/bin}"
tree_megabytes="${2:-512}"
daa_megabytes="${3:-1024}"
zip_megabytes="${4:-1024}"
rounds="${5:-3}"
[ "$rounds" -ge 3 ] || { echo "at least 3 rounds" >&2; exit 2; }
for tool in xorriso bc 7z python3 cmp tar; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }; done
source "$here/bench/drive_service_helpers.sh"
peer_mount="$work/peer"
stop_drives() {
  mountpoint -q "$peer_mount" 2>/dev/null && fusermount3 -u "$peer_mount" 2>/dev/null
  stop_service
}
trap 'stop_drives; rm -rf "$work"' EXIT

"$bin/ztcmd" setvdnum 1 >/dev/null
letter=$("$bin/ztcmd" listvd | sed -n 's/.*Drive \[\([D-Z]\):\].*/\1/p' | head -1)
[ -n "$letter" ] || { echo "no virtual drive" >&2; exit 1; }
folder="$(drive_folder "$letter")"

# 1. The tree.
if [ "$tree_megabytes" -gt 0 ]; then
  mkdir -p "$work/tree/small" "$work/tree/middle" "$work/tree/big"
  # An eighth in 16 KiB files, three eighths in 1 MiB files, half in four big ones; incompressible.
  for i in $(seq $((tree_megabytes * 8))); do head -c $((16 << 10)) /dev/urandom >"$work/tree/small/s$i"; done
  for i in $(seq $((tree_megabytes * 3 / 8))); do head -c $((1 << 20)) /dev/urandom >"$work/tree/middle/m$i"; done
  for i in 1 2 3 4; do head -c $((tree_megabytes << 17)) /dev/urandom >"$work/tree/big/b$i"; done
  xorriso -as mkisofs -quiet -J -R -o "$work/tree.iso" "$work/tree" 2>/dev/null
  read_tree() { tar -C "$1" -cf - . | cat >/dev/null; }
  has_fuseiso=0
  command -v fuseiso >/dev/null && has_fuseiso=1
  # Prints "fresh warm": the first read right after the mount, then a second one.
  drive_reads() {
    "$bin/ztcmd" mount "$work/tree.iso" "$letter:" >/dev/null
    local fresh warm
    fresh=$(seconds read_tree "$folder")
    warm=$(seconds read_tree "$folder")
    "$bin/ztcmd" unmount "$letter:" >/dev/null
    echo "$fresh $warm"
  }
  peer_reads() {
    mkdir -p "$peer_mount"
    fuseiso "$work/tree.iso" "$peer_mount" >/dev/null 2>&1
    local fresh warm
    fresh=$(seconds read_tree "$peer_mount")
    warm=$(seconds read_tree "$peer_mount")
    fusermount3 -u "$peer_mount"
    echo "$fresh $warm"
  }
  "$bin/ztcmd" mount "$work/tree.iso" "$letter:" >/dev/null
  diff -r "$work/tree" "$folder" >/dev/null || { echo "the FUSE folder holds other files" >&2; exit 1; }
  "$bin/ztcmd" unmount "$letter:" >/dev/null
  read_tree "$work/tree"  # the disk tree in the page cache, as the image is after the mount
  disk=() drive_fresh=() drive_warm=() peer_fresh=() peer_warm=()
  loads="$(load)"
  for round in $(seq "$rounds"); do
    # Each round starts with another of the three.
    for turn in 0 1 2; do
      case $(((round + turn) % 3)) in
        0) disk+=("$(seconds read_tree "$work/tree")") ;;
        1) read -r f w <<<"$(drive_reads)"; drive_fresh+=("$f"); drive_warm+=("$w") ;;
        2) if [ "$has_fuseiso" = 1 ]; then read -r f w <<<"$(peer_reads)"; peer_fresh+=("$f"); peer_warm+=("$w"); fi ;;
      esac
    done
  done
  loads="$loads -> $(load)"
  d=$(median "${disk[@]}") df=$(median "${drive_fresh[@]}") dw=$(median "${drive_warm[@]}")
  printf 'tree of %d MB (%d files) read with tar, median of %d rounds, load %s:\n' "$tree_megabytes" \
    "$(find "$work/tree" -type f | wc -l)" "$rounds" "$loads"
  printf '  disk tree %.3fs\n' "$d"
  printf '  virtual drive: fresh mount %.3fs (%.2fx the disk tree), warm %.3fs (%.2fx)\n' \
    "$df" "$(ratio "$df" "$d")" "$dw" "$(ratio "$dw" "$d")"
  if [ "$has_fuseiso" = 1 ]; then
    pf=$(median "${peer_fresh[@]}") pw=$(median "${peer_warm[@]}")
    printf '  fuseiso: fresh mount %.3fs (%.2fx the disk tree), warm %.3fs (%.2fx); the drive against fuseiso: fresh %.2fx, warm %.2fx\n' \
      "$pf" "$(ratio "$pf" "$d")" "$pw" "$(ratio "$pw" "$d")" "$(ratio "$df" "$pf")" "$(ratio "$dw" "$pw")"
  else
    echo "  fuseiso: not installed, not measured"
  fi
  rm -rf "$work/tree" "$work/tree.iso"
fi

# 2. The DAA.
if [ "$daa_megabytes" -gt 0 ]; then
  # Many middle-sized files and a few big ones, incompressible.
  mkdir -p "$work/tree/small" "$work/tree/big"
  big=$((daa_megabytes / 2))
  head -c $((big << 20)) /dev/urandom >"$work/tree/big/one.bin"
  for i in $(seq $(((daa_megabytes - big) * 4))); do head -c $((256 << 10)) /dev/urandom >"$work/tree/small/f$i.bin"; done
  xorriso -as mkisofs -quiet -J -R -o "$work/t.iso" "$work/tree" 2>/dev/null
  "$bin/ztcmd" convert "$work/t.iso" -o "$work/t.daa" >/dev/null
  rm -f "$work/t.iso"

  read_all() { find "$folder" -type f -exec cat {} + >/dev/null; }
  mount_and_read() {
    "$bin/ztcmd" mount "$work/t.daa" "$letter:" >/dev/null
    local t
    t=$(seconds read_all)
    "$bin/ztcmd" unmount "$letter:" >/dev/null
    echo "$t"
  }
  fuse=() extract=()
  loads="$(load)"
  for round in $(seq "$rounds"); do
    rm -rf "$work/out"
    if [ $((round % 2)) -eq 1 ]; then
      fuse+=("$(mount_and_read)")
      extract+=("$(seconds "$bin/ztcmd" extract "$work/t.daa" / -od "$work/out")")
    else
      extract+=("$(seconds "$bin/ztcmd" extract "$work/t.daa" / -od "$work/out")")
      fuse+=("$(mount_and_read)")
    fi
    diff -r "$work/tree" "$work/out" >/dev/null || { echo "ztcmd extract wrote other files" >&2; exit 1; }
  done
  loads="$loads -> $(load)"
  "$bin/ztcmd" mount "$work/t.daa" "$letter:" >/dev/null
  diff -r "$work/tree" "$folder" >/dev/null || { echo "the FUSE folder holds other files" >&2; exit 1; }
  f=$(median "${fuse[@]}") e=$(median "${extract[@]}")
  printf 'DAA of %d MB, median of %d rounds, load %s: every file read through the FUSE folder %.3fs, ztcmd extract %.3fs, ratio %.2fx\n' \
    "$daa_megabytes" "$rounds" "$loads" "$f" "$e" "$(ratio "$f" "$e")"
  "$bin/ztcmd" unmount "$letter:" >/dev/null
  rm -rf "$work/tree" "$work/out" "$work/t.daa"
fi

# 3. The zip entry: text that deflate shrinks to about three quarters.
[ "$zip_megabytes" -gt 0 ] || exit 0
mkdir -p "$work/entry"
head -c $((zip_megabytes * 3 / 4 << 20)) /dev/urandom | base64 -w 76 >"$work/entry/entry.txt"
(cd "$work/entry" && 7z a -bd -bso0 -tzip -mm=Deflate -mx1 "$work/t.zip" entry.txt)
file="$folder/entry.txt"
# The steps time themselves: the interpreter's start is no part of reading.
step_seconds() {
  python3 - "$file" <<'PY'
import os, sys, time
path = sys.argv[1]
size = os.path.getsize(path)
start = time.monotonic()
for offset in range(0, size, 1 << 20):
    fd = os.open(path, os.O_RDONLY)
    os.lseek(fd, offset, os.SEEK_SET)
    os.read(fd, 1 << 20)
    os.close(fd)
print(time.monotonic() - start)
PY
}
mounted_seconds() {
  "$bin/ztcmd" mount "$work/t.zip" "$letter:" >/dev/null
  local t
  if [ "$1" = steps ]; then t=$(step_seconds </dev/null); else t=$(seconds "$@"); fi
  "$bin/ztcmd" unmount "$letter:" >/dev/null
  echo "$t"
}
steps=() cats=()
loads="$(load)"
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    steps+=("$(mounted_seconds steps)")
    cats+=("$(mounted_seconds cat "$file")")
  else
    cats+=("$(mounted_seconds cat "$file")")
    steps+=("$(mounted_seconds steps)")
  fi
done
loads="$loads -> $(load)"
"$bin/ztcmd" mount "$work/t.zip" "$letter:" >/dev/null
cmp "$work/entry/entry.txt" "$file" || { echo "the FUSE folder holds another entry" >&2; exit 1; }
s=$(median "${steps[@]}") c=$(median "${cats[@]}")
printf 'deflate entry of %d MB, median of %d rounds, load %s: read in 1 MiB steps %.3fs, cat %.3fs, ratio %.2fx\n' \
  "$zip_megabytes" "$rounds" "$loads" "$s" "$c" "$(ratio "$s" "$c")"
