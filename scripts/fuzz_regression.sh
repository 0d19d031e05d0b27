#!/usr/bin/env bash
# The fuzz targets as a regression run: every target executes its seeds (a *_gated target its
# family's), its committed corpus and its committed reproducers once, with no new inputs. About a
# minute; run by ./test.sh. A target's fast campaign program (build-fuzz-fast/, made by a campaign
# of scripts/fuzz.sh) replays them too when it is there.
# Usage: scripts/fuzz_regression.sh [BUILD_DIR]   (default: build it with scripts/fuzz_build.sh)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-}"
[ -n "$build" ] || build="$("$here/scripts/fuzz_build.sh")"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fastBuild="${VB_FUZZ_FAST_BUILD:-$here/build-fuzz-fast}"
failed=()
total=$(grep -c . "$build/fuzz/targets.txt")

# Runs PROGRAM once over each of the inputs; LABEL names it in the output.
replay() {
  local label="$1" program="$2" log="$build/fuzz/regression-${1// (fast)/-fast}.log"
  if "$program" -runs=0 -timeout=60 -rss_limit_mb=2560 -malloc_limit_mb=1024 -max_len=2097152 "${inputs[@]}" >"$log" 2>&1; then
    echo "fuzz_regression: $label ok ($(grep -o 'INITED.*' "$log" | head -1))"
  else
    tail -40 "$log" >&2
    return 1
  fi
}

while read -r target; do
  [ -n "$target" ] || continue
  inputs=()
  for from in "$build/fuzz/seeds/${target%_gated}" "$here/fuzz/corpus/$target" "$here/fuzz/reproducers/$target"; do
    [ -d "$from" ] && inputs+=("$from")
  done
  if [ ${#inputs[@]} -eq 0 ]; then
    echo "fuzz_regression: $target has no inputs" >&2
    failed+=("$target")
    continue
  fi
  replay "$target" "$build/fuzz/fuzz_$target" || failed+=("$target")
  # The fast campaign program of a target, where a campaign built it, replays the same inputs, so
  # that a campaign does not stop on what the full build passes.
  fast="$fastBuild/fuzz/fuzz_$target"
  if [ -x "$fast" ]; then
    total=$((total + 1))
    replay "$target (fast)" "$fast" || failed+=("$target (fast)")
  fi
done <"$build/fuzz/targets.txt"
echo "fuzz: $((total - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz_regression: failed: ${failed[*]}" >&2
  exit 1
fi
