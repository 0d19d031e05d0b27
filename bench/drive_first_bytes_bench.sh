#!/usr/bin/env bash
# A large file inside a compressed archive on a virtual drive: how soon its first bytes come, and
# whether the other drives wait for its decoding, against what a user would run instead. The
# whole programs, ROUNDS rounds (at least 3); every figure is the median of its rounds, printed
# with the machine's load. For each archive kind (7z LZMA2 at -mx1, zip deflate, zip bzip2) of
# one FILE_MB file of text:
#  1. The first 4 KiB read through the drive right after its mount (head -c 4096), against the
#     whole file's decoding by 7z x -so (goal: at most 5% of it), and against 7z x -so piped to
#     head -c 4096, what a user who wants the first bytes runs.
#  2. While a reader goes through the whole file on that drive from right after its mount: 100
#     bytes of a small file of another archive drive (goal: at most 0.5 s), and a mount of another
#     archive on a third drive. The whole read's time is set against 7z x -so of the file.
#  3. The drive service's peak resident memory after each kind (its high-water mark, so it only
#     grows from kind to kind), against the file's size: no file is held whole.
# Usage: bench/drive_first_bytes_bench.sh [BIN_DIR] [FILE_MB] [ROUNDS] [KINDS]
#        (default build/bin, 400, 3, "7z zip zip-bzip2")
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$here/build/bin}"
file_megabytes="${2:-400}"
rounds="${3:-3}"
kinds="${4:-7z zip zip-bzip2}"
[ "$rounds" -ge 3 ] || { echo "at least 3 rounds" >&2; exit 2; }
for tool in bc 7z python3 base64; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }; done
source "$here/bench/drive_service_helpers.sh"
trap 'stop_service; rm -rf "$work"' EXIT

"$bin/ztcmd" setvdnum 3 >/dev/null
read -r -a letters <<<"$("$bin/ztcmd" listvd | sed -n 's/.*Drive \[\([D-Z]\):\].*/\1/p' | head -3 | tr '\n' ' ')"
[ "${#letters[@]}" -eq 3 ] || { echo "three virtual drives wanted, listvd shows ${letters[*]:-none}" >&2; exit 1; }
big_drive="${letters[0]}" small_drive="${letters[1]}" mount_drive="${letters[2]}"
big="$(drive_folder "$big_drive")/big.txt"
small="$(drive_folder "$small_drive")/small.txt"

# Text that packs to about three quarters, as a log or a dump does; the small archives beside it.
mkdir -p "$work/src"
head -c $((file_megabytes * 3 / 4 << 20)) /dev/urandom | base64 -w 76 >"$work/src/big.txt"
printf 'a small file on another drive\n' >"$work/src/small.txt"
(cd "$work/src" && 7z a -bd -bso0 -tzip small.zip small.txt && 7z a -bd -bso0 -t7z other.7z small.txt)
pack() {
  case "$1" in
    7z) 7z a -bd -bso0 -t7z -m0=LZMA2 -mx=1 "$2" big.txt ;;
    zip) 7z a -bd -bso0 -tzip -mm=Deflate -mx=1 "$2" big.txt ;;
    zip-bzip2) 7z a -bd -bso0 -tzip -mm=BZip2 -mx=1 "$2" big.txt ;;
    *) echo "unknown kind $1" >&2; exit 2 ;;
  esac
}

# 1: prints the first 4 KiB's seconds, right after the mount.
first_bytes() {
  "$bin/ztcmd" mount "$1" "$big_drive:" >/dev/null
  local t
  t=$(seconds head -c 4096 "$big")
  "$bin/ztcmd" unmount "$big_drive:" >/dev/null
  echo "$t"
}

# 2: prints "whole-read other-drive-read other-mount meanwhile", meanwhile 1 when the whole read
# still went on after both measures.
other_drives() {
  "$bin/ztcmd" mount "$work/src/small.zip" "$small_drive:" >/dev/null
  "$bin/ztcmd" mount "$1" "$big_drive:" >/dev/null
  local whole_file="$work/whole-seconds"
  (seconds cat "$big" >"$whole_file") &
  local reader=$!
  sleep 0.5
  local read mounted meanwhile=0
  read=$(seconds head -c 100 "$small")
  mounted=$(seconds "$bin/ztcmd" mount "$work/src/other.7z" "$mount_drive:")
  kill -0 "$reader" 2>/dev/null && meanwhile=1
  wait "$reader"
  "$bin/ztcmd" unmount all >/dev/null
  echo "$(cat "$whole_file") $read $mounted $meanwhile"
}

for kind in $kinds; do
  archive="$work/big.${kind%%-*}"
  rm -f "$archive"
  (cd "$work/src" && pack "$kind" "$archive")
  "$bin/ztcmd" mount "$archive" "$big_drive:" >/dev/null
  cmp -s "$work/src/big.txt" "$big" || { echo "the drive serves another file than the one packed" >&2; exit 1; }
  "$bin/ztcmd" unmount "$big_drive:" >/dev/null
  first=() whole_7z=() head_7z=() whole=() other=() mounts=() meanwhile=0
  loads="$(load)"
  for round in $(seq "$rounds"); do
    # Each round in another order, the outside tool first every other round.
    if [ $((round % 2)) -eq 1 ]; then
      first+=("$(first_bytes "$archive")")
      whole_7z+=("$(seconds 7z x -so "$archive" big.txt)")
      head_7z+=("$(seconds sh -c '7z x -so "$0" big.txt | head -c 4096' "$archive")")
    else
      head_7z+=("$(seconds sh -c '7z x -so "$0" big.txt | head -c 4096' "$archive")")
      whole_7z+=("$(seconds 7z x -so "$archive" big.txt)")
      first+=("$(first_bytes "$archive")")
    fi
    read -r w r m during <<<"$(other_drives "$archive")"
    whole+=("$w") other+=("$r") mounts+=("$m") meanwhile=$((meanwhile + during))
  done
  loads="$loads -> $(load)"
  f=$(median "${first[@]}") w7=$(median "${whole_7z[@]}") h7=$(median "${head_7z[@]}")
  wd=$(median "${whole[@]}") o=$(median "${other[@]}") m=$(median "${mounts[@]}")
  printf '%s, one file of %d MB (%d MB packed), median of %d rounds, load %s:\n' "$kind" "$file_megabytes" \
    "$(($(stat -c %s "$archive") >> 20))" "$rounds" "$loads"
  printf '  first 4 KiB through the drive %.3fs: %.2f%% of 7z x -so of the whole file (%.3fs; goal at most 5%%); 7z x -so | head -c 4096 %.3fs, ratio %.2fx\n' \
    "$f" "$(echo "100 * $f / $w7" | bc -l)" "$w7" "$h7" "$(ratio "$f" "$h7")"
  printf '  while the file is read whole through the drive: 100 bytes on another drive %.3fs (goal at most 0.5s), a mount on a third %.3fs; %d of %d rounds measured while the read went on\n' \
    "$o" "$m" "$meanwhile" "$rounds"
  printf '  the whole file through the drive (cat) %.3fs, ratio %.2fx 7z x -so\n' "$wd" "$(ratio "$wd" "$w7")"
  printf '  the drive service'"'"'s peak resident memory so far: %s MiB, for a file of %d MB\n' \
    "$(service_peak_megabytes || echo '?')" "$file_megabytes"
  rm -f "$archive"
done
