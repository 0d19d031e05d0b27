#!/usr/bin/env bash
# Two measures of reading through a virtual drive's FUSE folder, each against what a user would
# do instead, the whole programs, three rounds in alternating order, the ratio of the best times
# (above 1: the first is slower). Each FUSE round mounts the image afresh, so no round reads from
# the page cache of an earlier one.
#  1. Every file of a mounted DAA read through the folder against ztcmd extract of the same DAA.
#  2. One deflate entry of a zip (ZIP_MB of text) read in 1 MiB steps from front to back, each
#     step a reader of its own that opens the file and seeks to its offset, against cat reading
#     the same entry straight through. A drive that started decompressing again from the
#     entry's start for each step would take time in the square of the size.
# Usage: bench/virtual_drive_bench.sh [BIN_DIR] [MB] [ZIP_MB]
#        (default build/bin, 1024 MB of files in the DAA, a 1024 MB entry; 0 skips a measure)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$here/build/bin}"
megabytes="${2:-1024}"
zip_megabytes="${3:-1024}"
for tool in xorriso bc 7z python3 cmp; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }; done
[ -e /dev/fuse ] || { echo "no /dev/fuse: FUSE folders cannot be mounted here" >&2; exit 2; }
for program in ztcmd velmorabinder velmorabinder-drives; do
  [ -x "$bin/$program" ] || { echo "no $bin/$program: build first" >&2; exit 2; }
done
work="$(mktemp -d)"
export XDG_RUNTIME_DIR="$work/run" VELMORABINDER_CONFIG_DIR="$work/config" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
mkdir -p "$XDG_RUNTIME_DIR" "$VELMORABINDER_CONFIG_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
stop_service() {
  "$bin/ztcmd" unmount all >/dev/null 2>&1 || true
  local pid
  pid=$(python3 -c 'import socket,struct,sys
s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])
print(struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0])' \
    "$XDG_RUNTIME_DIR/velmorabinder/drives.sock" 2>/dev/null) && kill "$pid"
  for _ in $(seq 200); do [ -e "$XDG_RUNTIME_DIR/velmorabinder/drives.sock" ] || break; sleep 0.05; done
}
trap 'stop_service; rm -rf "$work"' EXIT

"$bin/ztcmd" setvdnum 1 >/dev/null
letter=$("$bin/ztcmd" listvd | sed -n 's/.*Drive \[\([D-Z]\):\].*/\1/p' | head -1)
[ -n "$letter" ] || { echo "no virtual drive" >&2; exit 1; }
folder="$XDG_RUNTIME_DIR/velmorabinder/drives/$letter"

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1 </dev/null; end=$(date +%s.%N); echo "$end - $start" | bc -l; }

# 1. The DAA.
if [ "$megabytes" -gt 0 ]; then
  # Many middle-sized files and a few big ones, incompressible.
  mkdir -p "$work/tree/small" "$work/tree/big"
  big=$((megabytes / 2))
  head -c $((big << 20)) /dev/urandom >"$work/tree/big/one.bin"
  for i in $(seq $(((megabytes - big) * 4))); do head -c $((256 << 10)) /dev/urandom >"$work/tree/small/f$i.bin"; done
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
  best_fuse=999999
  best_extract=999999
  for round in 1 2 3; do
    rm -rf "$work/out"
    if [ $((round % 2)) -eq 1 ]; then
      t_fuse=$(mount_and_read)
      t_extract=$(seconds "$bin/ztcmd" extract "$work/t.daa" / -od "$work/out")
    else
      t_extract=$(seconds "$bin/ztcmd" extract "$work/t.daa" / -od "$work/out")
      t_fuse=$(mount_and_read)
    fi
    diff -r "$work/tree" "$work/out" >/dev/null || { echo "ztcmd extract wrote other files" >&2; exit 1; }
    best_fuse=$(echo "if ($t_fuse < $best_fuse) $t_fuse else $best_fuse" | bc -l)
    best_extract=$(echo "if ($t_extract < $best_extract) $t_extract else $best_extract" | bc -l)
  done
  "$bin/ztcmd" mount "$work/t.daa" "$letter:" >/dev/null
  diff -r "$work/tree" "$folder" >/dev/null || { echo "the FUSE folder holds other files" >&2; exit 1; }
  printf 'DAA of %d MB: every file read through the FUSE folder %.3fs, ztcmd extract %.3fs, ratio %.2fx\n' \
    "$megabytes" "$best_fuse" "$best_extract" "$(echo "$best_fuse / $best_extract" | bc -l)"
  "$bin/ztcmd" unmount "$letter:" >/dev/null
fi

# 2. The zip entry: text that deflate shrinks to about three quarters.
[ "$zip_megabytes" -gt 0 ] || exit 0
rm -rf "$work/tree" "$work/out" "$work/t.daa"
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
best_steps=999999
best_cat=999999
for round in 1 2 3; do
  if [ $((round % 2)) -eq 1 ]; then
    t_steps=$(mounted_seconds steps)
    t_cat=$(mounted_seconds cat "$file")
  else
    t_cat=$(mounted_seconds cat "$file")
    t_steps=$(mounted_seconds steps)
  fi
  best_steps=$(echo "if ($t_steps < $best_steps) $t_steps else $best_steps" | bc -l)
  best_cat=$(echo "if ($t_cat < $best_cat) $t_cat else $best_cat" | bc -l)
done
"$bin/ztcmd" mount "$work/t.zip" "$letter:" >/dev/null
cmp "$work/entry/entry.txt" "$file" || { echo "the FUSE folder holds another entry" >&2; exit 1; }
printf 'deflate entry of %d MB: read in 1 MiB steps %.3fs, cat %.3fs, ratio %.2fx\n' \
  "$zip_megabytes" "$best_steps" "$best_cat" "$(echo "$best_steps / $best_cat" | bc -l)"
