#!/usr/bin/env bash
# Configures and builds the fuzz targets (clang, VB_FUZZ=ON, no window) into build-fuzz/, and
# their seeds. Prints the build folder. VB_FUZZ_SEED_PROGRAMS may name a folder holding a built
# ztcmd and main program to write the seeds with; without it this build makes its own.
# With --fast it builds instead the campaign program of the end-to-end target, with
# UndefinedBehaviorSanitizer only, into build-fuzz-fast/ (VB_FUZZ_FAST_BUILD): about four times
# the executions per second; its seeds are the full build's.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${VB_FUZZ_BUILD:-$here/build-fuzz}"
sanitizers=address,undefined
targets=(fuzz_all)
if [ "${1:-}" = --fast ]; then
  build="${VB_FUZZ_FAST_BUILD:-$here/build-fuzz-fast}"
  sanitizers=undefined
  targets=(fuzz_open_file)
fi
log="$build/build.log"
mkdir -p "$build"
# Campaigns started side by side share one build: one of them builds, the others wait.
exec 9>"$build/.build-lock"
flock 9
# Given once, the seed programs' folder stays in the build's cache.
seed_programs=()
[ -n "${VB_FUZZ_SEED_PROGRAMS:-}" ] && seed_programs=(-DVB_FUZZ_SEED_PROGRAMS="$VB_FUZZ_SEED_PROGRAMS")
if ! { CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DVB_FUZZ=ON -DVB_FUZZ_SANITIZERS="$sanitizers" -DVB_BUILD_UI=OFF -DVB_BUILD_TESTS=OFF "${seed_programs[@]}" &&
       cmake --build "$build" --parallel "${VB_FUZZ_JOBS:-$(nproc)}" --target "${targets[@]}"; } >"$log" 2>&1; then
  tail -40 "$log" >&2
  echo "fuzz_build.sh: the build failed (log: $log)" >&2
  exit 1
fi
echo "$build"
