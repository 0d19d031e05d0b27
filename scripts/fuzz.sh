#!/usr/bin/env bash
# A fuzzing campaign of one target on the machine's free cores, merged back into the target's
# committed corpus at its end.
# Usage: scripts/fuzz.sh TARGET [SECONDS]      (default 600 seconds; targets: build-fuzz/fuzz/targets.txt)
# 0 seconds merges the campaign corpus already in build-fuzz back without running a campaign.
# The log's last "#N: cov: .. ft: .. exec/s: .." line gives the campaign's coverage and speed.
# The campaign's corpus grows in build-fuzz/fuzz/corpus/TARGET, seeded from the made seeds (a
# *_gated target takes its family's), the committed corpus fuzz/corpus/TARGET and the committed
# reproducers; the family's dictionary fuzz/dictionaries/FAMILY.dict is used where there is one.
# Crashes, hangs and out-of-memory inputs land in build-fuzz/fuzz/findings/TARGET; a finding, once
# fixed, is committed as fuzz/reproducers/TARGET/<name>.
# Merging back: the campaign's corpus and the committed one are merged (-merge=1) over the made
# seeds, and what adds coverage beyond the seeds becomes fuzz/corpus/TARGET (the seeds themselves
# are made at build time and never committed). Commit that folder if it stays within the
# target's size budget (README, "Fuzzing": beyond it the largest inputs are left out, with a
# message); VB_FUZZ_NO_MERGE=1 skips the merge.
# VB_FUZZ_WORKERS overrides the number of workers.
# The end-to-end target open_file fuzzes with its fast program (scripts/fuzz_build.sh --fast: no
# AddressSanitizer); what it kept runs under the full build before the merge.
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
campaignProgram="$program"
if [ "$target" = open_file ] && [ "$seconds" != 0 ]; then
  campaignProgram="$("$here/scripts/fuzz_build.sh" --fast)/fuzz/fuzz_$target"
fi
family="${target%_gated}"
seeds="$build/fuzz/seeds/$family"
committed="$here/fuzz/corpus/$target"
corpus="$build/fuzz/corpus/$target"
findings="$build/fuzz/findings/$target"
mkdir -p "$corpus" "$findings"
for from in "$seeds" "$committed" "$here/fuzz/reproducers/$target"; do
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
limits=(-timeout=20 -rss_limit_mb=2560 -malloc_limit_mb=1024)
options=(-max_total_time="$seconds" "${limits[@]}" -artifact_prefix="$findings/" -print_final_stats=1)
[ -f "$here/fuzz/dictionaries/$family.dict" ] && options+=(-dict="$here/fuzz/dictionaries/$family.dict")
# The workers run as forked jobs over the shared corpus; a crash, hang or out-of-memory input is
# kept as an artifact and the campaign goes on, so one run collects every finding.
options+=(-fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
[ "$seconds" = 0 ] || (cd "$findings" && "$campaignProgram" "${options[@]}" "$corpus") || echo "fuzz.sh: the campaign ended with status $?; see $findings" >&2

# The fast program misses what only AddressSanitizer sees, and the merge would leave such an
# input out without a word: every input it kept runs once under the full build first, and one
# that stops that build moves to the findings, as its artifact, until the corpus runs clean.
if [ "$campaignProgram" != "$program" ]; then
  recheck="$build/fuzz/recheck-$target.log"
  while ! (cd "$findings" && "$program" -runs=0 "${limits[@]}" -artifact_prefix="$findings/" "$corpus") >"$recheck" 2>&1; do
    artifact="$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$recheck" | tail -1)"
    culprit=""
    if [ -f "$artifact" ]; then
      # Inputs a campaign adds are named by their SHA-1 as artifacts are; seeds are compared.
      culprit="$(find "$corpus" -maxdepth 1 -type f -name "${artifact##*-}" | head -1)"
      [ -n "$culprit" ] || culprit="$(find "$corpus" -maxdepth 1 -type f -exec cmp -s "$artifact" {} \; -print | head -1)"
    fi
    if [ -z "$culprit" ]; then
      tail -20 "$recheck" >&2
      echo "fuzz.sh: an input of $corpus stops the full build; see $recheck" >&2
      exit 1
    fi
    echo "fuzz.sh: finding of the full build: $artifact" >&2
    rm -f "$culprit"
  done
fi

[ "${VB_FUZZ_NO_MERGE:-}" = 1 ] && exit 0
# The merge starts from the seeds, so only what adds to them is kept; an input that crashes or
# hangs is left out of it (it stays in the findings).
merged="$(mktemp -d)"
trap 'rm -rf "$merged"' EXIT
[ -d "$seeds" ] && cp "$seeds"/* "$merged"/ 2>/dev/null
inputs=("$corpus")
[ -d "$committed" ] && inputs=("$committed" "$corpus")
(cd "$findings" && "$program" -merge=1 "${limits[@]}" "$merged" "${inputs[@]}") >"$build/fuzz/merge-$target.log" 2>&1 || {
  tail -20 "$build/fuzz/merge-$target.log" >&2
  echo "fuzz.sh: the merge failed; $committed is unchanged" >&2
  exit 1
}
if [ -d "$seeds" ]; then
  for seed in "$seeds"/*; do rm -f "$merged/$(basename "$seed")"; done
fi
# The size budget of a committed corpus, in KB: NTFS inputs carry the 128 KB case table, the
# other images a few sectors to tens of KB; records, chunks and texts are small. The drive's
# reads open each image twice and read it three times: a smaller corpus keeps its regression
# run as short as a family's.
case "$family" in
  ntfs) budget=8192 ;;
  iso9660|udf|hfs|xbox|daa|kvf|xdi|isz|uif|dmg|nrg|fat|ext2|vdisk|wim|open_file) budget=3072 ;;
  drive_reads) budget=1024 ;;
  *) budget=512 ;;
esac
dropped=0
while [ "$(du -sk --apparent-size "$merged" | cut -f1)" -gt "$budget" ]; do
  rm -f "$(find "$merged" -type f -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)"
  dropped=$((dropped + 1))
done
[ "$dropped" -eq 0 ] || echo "fuzz.sh: $dropped of the largest inputs left out to keep within ${budget} KB" >&2
rm -rf "$committed"
mkdir -p "$committed"
cp "$merged"/* "$committed"/ 2>/dev/null || true
echo "fuzz.sh: $committed holds $(find "$committed" -type f | wc -l) inputs, $(du -sk --apparent-size "$committed" | cut -f1) KB"
