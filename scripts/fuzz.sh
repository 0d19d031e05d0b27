#!/usr/bin/env bash
# A fuzzing campaign of one target on the machine's free cores.
# Usage: scripts/fuzz.sh TARGET [SECONDS]      (default 600 seconds; targets: build-fuzz/fuzz/targets.txt)
# The log's last "#N: cov: .. ft: .. exec/s: .." line gives the campaign's coverage and speed.
# The corpus grows in build-fuzz/fuzz/corpus/TARGET (seeded from the made seeds and the committed
# reproducers); crashes, hangs and out-of-memory inputs land in build-fuzz/fuzz/findings/TARGET.
# A finding, once fixed, is committed as fuzz/reproducers/TARGET/<name>.
# VB_FUZZ_WORKERS overrides the number of workers.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}"
seconds="${2:-600}"
build="$("$here/scripts/fuzz_build.sh")"
program="$build/fuzz/fuzz_$target"
if [ ! -x "$program" ]; then
  echo "fuzz.sh: no target '$target'; one of: $(tr '\n' ' ' <"$build/fuzz/targets.txt")" >&2
  exit 2
fi
corpus="$build/fuzz/corpus/$target"
findings="$build/fuzz/findings/$target"
mkdir -p "$corpus" "$findings"
for from in "$build/fuzz/seeds/$target" "$here/fuzz/reproducers/$target"; do
  [ -d "$from" ] && cp -n "$from"/* "$corpus"/ 2>/dev/null || true
done

# Free cores: those the load average leaves idle, at least one.
cores="$(nproc)"
load="$(cut -d' ' -f1 /proc/loadavg)"
free="$(awk -v c="$cores" -v l="$load" 'BEGIN { f = int(c - l); print (f < 1 ? 1 : f) }')"
workers="${VB_FUZZ_WORKERS:-$free}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
echo "fuzz.sh: $target for ${seconds}s on $workers worker(s); corpus $corpus"
cd "$findings"
options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -malloc_limit_mb=1024
         -artifact_prefix="$findings/" -print_final_stats=1)
# The workers run as forked jobs over the shared corpus; a crash, hang or out-of-memory input is
# kept as an artifact and the campaign goes on, so one run collects every finding.
options+=(-fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
exec "$program" "${options[@]}" "$corpus"
