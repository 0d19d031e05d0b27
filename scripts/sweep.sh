#!/usr/bin/env bash
# The differential sweep a developer runs before closing an issue: seeded trees packed by every
# outside maker, extracted and listed by the built ztcmd, compared with the tree or the maker's
# own reading (see scripts/sweep.py). Arguments go to sweep.py; without seeds it runs 1-100 of
# the full profile on the test build (build-test/, else build/). Exit status 0 only when every
# (seed, maker) agrees.
#   scripts/sweep.sh                      # seeds 1-100, every maker
#   scripts/sweep.sh 7 12-15              # those seeds
#   scripts/sweep.sh --makers zip,fat 1-500
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$here/../build-test/bin"
[ -x "$bin/ztcmd" ] || bin="$here/../build/bin"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
seeds=()
for arg in "$@"; do
  [[ "$arg" =~ ^[0-9]+(-[0-9]+)?$ ]] && seeds+=("$arg")
done
if [ ${#seeds[@]} -eq 0 ]; then
  set -- "$@" 1-100
fi
exec python3 "$here/sweep.py" --bin "$bin" --jobs "$(( $(nproc) > 2 ? $(nproc) / 2 : 1 ))" "$@"
