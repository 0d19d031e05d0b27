#!/usr/bin/env bash
# Configures and builds the fuzz targets (clang, VB_FUZZ=ON, no window) into build-fuzz/, and
# their seeds. Prints the build folder. VB_FUZZ_SEED_PROGRAMS may name a folder holding a built
# ztcmd and main program to write the seeds with; without it this build makes its own.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${VB_FUZZ_BUILD:-$here/build-fuzz}"
log="$build/build.log"
mkdir -p "$build"
# Campaigns started side by side share one build: one of them builds, the others wait.
exec 9>"$build/.build-lock"
flock 9
# Given once, the seed programs' folder stays in the build's cache.
seed_programs=()
[ -n "${VB_FUZZ_SEED_PROGRAMS:-}" ] && seed_programs=(-DVB_FUZZ_SEED_PROGRAMS="$VB_FUZZ_SEED_PROGRAMS")
if ! { CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DVB_FUZZ=ON -DVB_BUILD_UI=OFF -DVB_BUILD_TESTS=OFF "${seed_programs[@]}" &&
       cmake --build "$build" --parallel "${VB_FUZZ_JOBS:-$(nproc)}" --target fuzz_all; } >"$log" 2>&1; then
  tail -40 "$log" >&2
  echo "fuzz_build.sh: the build failed (log: $log)" >&2
  exit 1
fi
echo "$build"
