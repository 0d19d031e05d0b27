#!/usr/bin/env bash
# Reading every file of a mounted DAA through its virtual drive's FUSE folder against extracting
# the same DAA with ztcmd extract: the whole programs, three rounds in alternating order; prints
# the ratio of the best times (above 1: the folder is slower). Each FUSE round mounts the image
# afresh, so no round reads from the page cache of an earlier one.
# Usage: bench/virtual_drive_bench.sh [BIN_DIR] [MB]   (default build/bin and 1024 MB of files)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$here/build/bin}"
megabytes="${2:-1024}"
for tool in xorriso bc; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }; done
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

# Many middle-sized files and a few big ones, incompressible.
mkdir -p "$work/tree/small" "$work/tree/big"
big=$((megabytes / 2))
head -c $((big << 20)) /dev/urandom >"$work/tree/big/one.bin"
for i in $(seq $(((megabytes - big) * 4))); do head -c $((256 << 10)) /dev/urandom >"$work/tree/small/f$i.bin"; done
xorriso -as mkisofs -quiet -J -R -o "$work/t.iso" "$work/tree" 2>/dev/null
"$bin/ztcmd" convert "$work/t.iso" -o "$work/t.daa" >/dev/null
rm -f "$work/t.iso"

"$bin/ztcmd" setvdnum 1 >/dev/null
letter=$("$bin/ztcmd" listvd | sed -n 's/.*Drive \[\([D-Z]\):\].*/\1/p' | head -1)
[ -n "$letter" ] || { echo "no virtual drive" >&2; exit 1; }
folder="$XDG_RUNTIME_DIR/velmorabinder/drives/$letter"

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1 </dev/null; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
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
