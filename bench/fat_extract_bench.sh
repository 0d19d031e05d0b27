#!/usr/bin/env bash
# Extracting one 192 MB file from a FAT32 image with 512-byte clusters: ztcmd against mcopy, the
# whole programs, three rounds in alternating order; prints the ratio of the best times.
# Usage: bench/fat_extract_bench.sh [BIN_DIR]   (default build/bin; a release build measures best)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$here/build/bin}"
for tool in mkfs.fat mcopy; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }; done
[ -x "$bin/ztcmd" ] || { echo "no $bin/ztcmd: build first" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/run" VELMORABINDER_CONFIG_DIR="$work/config" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
mkdir -p "$XDG_RUNTIME_DIR" "$VELMORABINDER_CONFIG_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

image="$work/fat32.img"
head -c $((192 << 20)) /dev/urandom >"$work/big.bin"
mkfs.fat -C -F 32 -S 512 -s 1 "$image" $((200 * 1024)) >/dev/null
mcopy -i "$image" "$work/big.bin" ::/big.bin

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1 </dev/null; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
best_ours=999999
best_mcopy=999999
for round in 1 2 3; do
  rm -rf "$work/ours" "$work/theirs.bin"
  if [ $((round % 2)) -eq 1 ]; then
    t_ours=$(seconds "$bin/ztcmd" extract "$image" /big.bin -od "$work/ours")
    t_mcopy=$(seconds mcopy -n -i "$image" ::/big.bin "$work/theirs.bin")
  else
    t_mcopy=$(seconds mcopy -n -i "$image" ::/big.bin "$work/theirs.bin")
    t_ours=$(seconds "$bin/ztcmd" extract "$image" /big.bin -od "$work/ours")
  fi
  cmp -s "$work/big.bin" "$work/ours/big.bin" || { echo "ztcmd extracted other bytes" >&2; exit 1; }
  cmp -s "$work/big.bin" "$work/theirs.bin" || { echo "mcopy extracted other bytes" >&2; exit 1; }
  best_ours=$(echo "if ($t_ours < $best_ours) $t_ours else $best_ours" | bc -l)
  best_mcopy=$(echo "if ($t_mcopy < $best_mcopy) $t_mcopy else $best_mcopy" | bc -l)
done
printf 'FAT32 512-byte clusters, 192 MB file: ztcmd %.3fs, mcopy %.3fs, ratio %.2fx\n' \
  "$best_ours" "$best_mcopy" "$(echo "$best_ours / $best_mcopy" | bc -l)"
