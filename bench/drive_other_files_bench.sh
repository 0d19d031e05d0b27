#!/usr/bin/env bash
# A drive's listing and its other files while one of its files decodes deep: what a file manager
# showing the drive meets while a player jumps into a large compressed file of the same archive.
# The whole programs, ROUNDS rounds (at least 3); every figure is the median of its rounds,
# printed with the machine's load. For each archive kind (zip bzip2, solid 7z LZMA2 at -mx1) of
# one FILE_MB file of text and a small file in a folder beside it, on a fresh mount each round:
#  - a read of 4 KiB seven eighths into the large file (dd skip=), against 7z x -so piped to dd
#    reading the same 4 KiB, what a user without the drive would run;
#  - while that read decodes: the drive's listing (ls -la of its root and of the folder, which
#    the kernel has not seen) and 100 bytes of the small file (head -c 100), each against the
#    goal of at most 0.5 s; and whether the deep read still went on after both.
# Usage: bench/drive_other_files_bench.sh [BIN_DIR] [FILE_MB] [ROUNDS] [KINDS]
#        (default build/bin, 340, 3, "zip-bzip2 7z")
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$here/build/bin}"
file_megabytes="${2:-340}"
rounds="${3:-3}"
kinds="${4:-zip-bzip2 7z}"
[ "$rounds" -ge 3 ] || { echo "at least 3 rounds" >&2; exit 2; }
for tool in bc 7z python3 base64 dd; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }; done
source "$here/bench/drive_service_helpers.sh"
trap 'stop_service; rm -rf "$work"' EXIT

"$bin/ztcmd" setvdnum 1 >/dev/null
letter="$("$bin/ztcmd" listvd | sed -n 's/.*Drive \[\([D-Z]\):\].*/\1/p' | head -1)"
[ -n "$letter" ] || { echo "no virtual drive: listvd shows none" >&2; exit 1; }
drive="$(drive_folder "$letter")"

# Text that packs to about three quarters, as a log or a dump does; the small file sorts first,
# so that a solid 7z holds it before the large one.
mkdir -p "$work/src/docs"
head -c $((file_megabytes * 3 / 4 << 20)) /dev/urandom | base64 -w 76 >"$work/src/video.txt"
printf 'a small file beside the large one\n' >"$work/src/docs/note.txt"
block=4096
deep_blocks=$(($(stat -c %s "$work/src/video.txt") * 7 / 8 / block))
pack() {
  case "$1" in
    zip-bzip2) 7z a -bd -bso0 -tzip -mm=BZip2 -mx=1 "$2" docs video.txt ;;
    7z) 7z a -bd -bso0 -t7z -ms=on -m0=LZMA2 -mx=1 "$2" docs video.txt ;;
    *) echo "unknown kind $1" >&2; exit 2 ;;
  esac
}

# Prints "deep-read listing small-read meanwhile", meanwhile 1 when the deep read still went on
# after both measures.
one_round() {
  "$bin/ztcmd" mount "$1" "$letter:" >/dev/null
  local deep_file="$work/deep-seconds"
  (seconds dd if="$drive/video.txt" bs=$block skip="$deep_blocks" count=1 >"$deep_file") &
  local reader=$!
  sleep 0.5
  local listing small meanwhile=0
  listing=$(seconds ls -la "$drive" "$drive/docs")
  small=$(seconds head -c 100 "$drive/docs/note.txt")
  kill -0 "$reader" 2>/dev/null && meanwhile=1
  wait "$reader"
  "$bin/ztcmd" unmount "$letter:" >/dev/null
  echo "$(cat "$deep_file") $listing $small $meanwhile"
}

for kind in $kinds; do
  archive="$work/held.${kind%%-*}"
  rm -f "$archive"
  (cd "$work/src" && pack "$kind" "$archive")
  "$bin/ztcmd" mount "$archive" "$letter:" >/dev/null
  want="$(dd if="$work/src/video.txt" bs=$block skip="$deep_blocks" count=1 status=none | md5sum)"
  got="$(dd if="$drive/video.txt" bs=$block skip="$deep_blocks" count=1 status=none | md5sum)"
  [ "$want" = "$got" ] || { echo "the drive serves other bytes than the file packed" >&2; exit 1; }
  cmp -s "$work/src/docs/note.txt" "$drive/docs/note.txt" || { echo "the small file differs" >&2; exit 1; }
  "$bin/ztcmd" unmount "$letter:" >/dev/null
  deep=() peer=() listings=() smalls=() meanwhile=0
  loads="$(load)"
  for round in $(seq "$rounds"); do
    # Each round in another order, the outside tool first every other round.
    if [ $((round % 2)) -eq 1 ]; then
      read -r d l s during <<<"$(one_round "$archive")"
      peer+=("$(seconds sh -c '7z x -so "$0" video.txt | dd bs="$1" skip="$2" count=1 iflag=fullblock status=none' \
        "$archive" "$block" "$deep_blocks")")
    else
      peer+=("$(seconds sh -c '7z x -so "$0" video.txt | dd bs="$1" skip="$2" count=1 iflag=fullblock status=none' \
        "$archive" "$block" "$deep_blocks")")
      read -r d l s during <<<"$(one_round "$archive")"
    fi
    deep+=("$d") listings+=("$l") smalls+=("$s") meanwhile=$((meanwhile + during))
  done
  loads="$loads -> $(load)"
  dm=$(median "${deep[@]}") pm=$(median "${peer[@]}") lm=$(median "${listings[@]}") sm=$(median "${smalls[@]}")
  printf '%s, one file of %d MB (%d MB packed) and a small one, median of %d rounds, load %s:\n' "$kind" \
    "$file_megabytes" "$(($(stat -c %s "$archive") >> 20))" "$rounds" "$loads"
  printf '  4 KiB seven eighths into the large file through the drive %.3fs, ratio %.2fx 7z x -so | dd (%.3fs)\n' \
    "$dm" "$(ratio "$dm" "$pm")" "$pm"
  printf '  while it decodes: the listing %.3fs, 100 bytes of the small file %.3fs (goal each at most 0.5s); %d of %d rounds measured while the deep read went on\n' \
    "$lm" "$sm" "$meanwhile" "$rounds"
  rm -f "$archive"
done
