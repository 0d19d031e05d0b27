#!/usr/bin/env bash
# Installs what is missing, builds the test configuration with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test with CTest.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
build="$here/build-test"
# Line tables are all a sanitizer's report needs; full debug information took a fifth of the
# build's time.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DVB_SANITIZE=ON -DVB_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --parallel
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# Every test's temporary files go to one folder that goes when the run ends, whatever a killed
# or crashed test left behind.
TMPDIR="$(mktemp -d /tmp/vbrun.XXXXXX)"
# Open to walk through, as /tmp is: the tests that talk as another user reach their own files.
chmod 755 "$TMPDIR"
export TMPDIR
trap 'rm -rf "$TMPDIR" 2>/dev/null || true' EXIT
cd "$build"
# The longest tests start first, so that no long test is left running alone at the end of the
# run: a first run in a build folder takes the times kept in tests/ctest_costs.txt, and later
# runs the times CTest measured itself.
costs="$build/Testing/Temporary/CTestCostData.txt"
[ -f "$costs" ] || { mkdir -p "$(dirname "$costs")" && cp "$here/tests/ctest_costs.txt" "$costs"; }
status=0
ctest --output-on-failure --parallel "$(nproc)" "$@" || status=$?
# The why of each failure again, beside the list of failures that ends the run.
if [ "$status" -ne 0 ] && [ -f Testing/Temporary/LastTest.log ]; then
  python3 "$here/scripts/failed_test_digest.py" Testing/Temporary/LastTest.log || true
fi
exit "$status"
