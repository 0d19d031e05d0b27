#!/usr/bin/env bash
# Executions per second of each per-family target against the end-to-end target on the same
# seeds: the family target fuzzes from its own seeds, the end-to-end target from the same files
# behind their extension byte (the open_file seeds named FAMILY-*). The end-to-end target runs RUNS
# executions, the family target 20 times as many (so both take about as long when the family is
# fast enough, and its start-up weighs as little), with the same random seed, each in a corpus of
# its own that starts with those seeds only. Last, the end-to-end target over all its seeds and
# its committed corpus, for 5 x RUNS executions, in this build and in the fast campaign build.
# Rates are given by the wall clock and, for the end-to-end target, per second of CPU time (what
# a shared machine leaves to compare).
# Usage: fuzz/measure_speed.sh [BUILD_DIR] [RUNS] [TARGET...]   (default: build-fuzz, 400 runs, every family)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build-fuzz}" && pwd)"
runs="${2:-400}"
shift $(($# > 2 ? 2 : $#))
seeds="$build/fuzz/seeds"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Sets cpuMs to the CPU time, in milliseconds, of this shell's finished children (user and
# system): on a machine other work shares, the wall time says more about that work than about
# the target. Not to be called in a command substitution, whose shell has no such children.
children_cpu_ms() {
  times >"$work/times"
  cpuMs="$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d\n", (u[1] * 60 + u[2] + s[1] * 60 + s[2]) * 1000 }' "$work/times")"
}

# Executions per second of a program fuzzing from the given seed files, by the wall clock and per
# second of CPU time. libFuzzer counts its rate in whole seconds, which a fast target finishes
# RUNS in: the rate here is the executions past the seeds over the time past a run of the seeds
# alone (start-up and seeds cancel out).
exec_per_sec() {
  local program="$1" count="$2"
  shift 2
  local first last start middle end cpuStart cpuMiddle cpuEnd
  rm -rf "$work/corpus"
  mkdir -p "$work/corpus"
  cp "$@" "$work/corpus/"
  # -reload=0: nobody else writes to the corpus, so rereading it is time neither target needs.
  run() { (cd "$work" && "$program" -seed=1 -runs="$1" -reload=0 -rss_limit_mb=2560 -malloc_limit_mb=1024 "$work/corpus" >"$work/log" 2>&1); }
  start=$(date +%s%N)
  children_cpu_ms
  cpuStart=$cpuMs
  run 0
  first="$(awk '/INITED/ { sub("#", "", $1); print $1 }' "$work/log")"
  middle=$(date +%s%N)
  children_cpu_ms
  cpuMiddle=$cpuMs
  rm -rf "$work/corpus"
  mkdir -p "$work/corpus"
  cp "$@" "$work/corpus/"
  run "$count"
  last="$(awk '/DONE/ { sub("#", "", $1); print $1 }' "$work/log")"
  end=$(date +%s%N)
  children_cpu_ms
  cpuEnd=$cpuMs
  awk -v n="$((${last:-0} - ${first:-0}))" -v t="$(((end - middle) - (middle - start)))" \
    -v c="$(((cpuEnd - cpuMiddle) - (cpuMiddle - cpuStart)))" \
    'BEGIN { printf "%d %d\n", (n > 0 && t > 0 ? n / (t / 1e9) : 0), (n > 0 && c > 0 ? n / (c / 1e3) : 0) }'
}

families=("$@")
[ ${#families[@]} -gt 0 ] || mapfile -t families <"$build/fuzz/targets.txt"
printf '%-8s %6s %10s %12s %8s %16s\n' target seeds family/s open_file/s ratio open_file/cpu-s
for family in "${families[@]}"; do
  [ -d "$seeds/$family" ] && [ -x "$build/fuzz/fuzz_$family" ] || continue
  mapfile -t own < <(find "$seeds/$family" -maxdepth 1 -type f | sort)
  mapfile -t whole < <(find "$seeds/open_file" -maxdepth 1 -type f -name "$family-*" | sort)
  [ ${#own[@]} -gt 0 ] && [ ${#whole[@]} -gt 0 ] || continue
  read -r fast _ < <(exec_per_sec "$build/fuzz/fuzz_$family" $((runs * 20)) "${own[@]}")
  read -r slow slowCpu < <(exec_per_sec "$build/fuzz/fuzz_open_file" "$runs" "${whole[@]}")
  awk -v f="$family" -v n="${#own[@]}" -v a="${fast:-0}" -v b="${slow:-0}" -v c="${slowCpu:-0}" \
    'BEGIN { printf "%-8s %6d %10d %12d %7.1fx %16d\n", f, n, a, b, (b > 0 ? a / b : 0), c }'
done
# The end-to-end target over every seed and its committed corpus, as a campaign starts it.
mapfile -t all < <(find "$seeds/open_file" "$here/fuzz/corpus/open_file" -maxdepth 1 -type f 2>/dev/null | sort)
# Then its fast campaign program (scripts/fuzz_build.sh --fast), where there is one, on the same.
fast="${VB_FUZZ_FAST_BUILD:-$here/build-fuzz-fast}/fuzz/fuzz_open_file"
for program in "$build/fuzz/fuzz_open_file" "$fast"; do
  [ ${#all[@]} -gt 0 ] && [ -x "$program" ] || continue
  read -r wall cpu < <(exec_per_sec "$program" $((runs * 5)) "${all[@]}")
  echo "$(basename "$(dirname "$(dirname "$program")")")/open_file over its ${#all[@]} seeds and corpus inputs: ${wall:-0}/s, ${cpu:-0} per CPU-second"
done
