#!/usr/bin/env bash
# The main window under a real X server with a window manager (Xvfb and openbox), as a user
# starts it: once without a file and once with an image. For each run it reports the window's
# width at the start and after a minute, and the processor time the idle program used over ten
# seconds; screenshots of the screen at the start and after the minute go to OUT. Then it checks
# that the work folder goes away when the program is ended by SIGTERM, by SIGHUP and by losing
# its display. Takes about three minutes; not part of ./test.sh.
#
#   scripts/xvfb-window-check.sh [PROGRAM] [IMAGE] [OUT]
set -euo pipefail

program=$(realpath "${1:-build-test/bin/velmorabinder}")
image=${2:-}
out=$(realpath -m "${3:-build-test/xvfb-check}")
mkdir -p "$out"
work=$(mktemp -d)
export VELMORABINDER_CONFIG_DIR="$work/config"
export TMPDIR="$work/tmp"
mkdir -p "$VELMORABINDER_CONFIG_DIR" "$TMPDIR"
export QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS=detect_leaks=0

if [ -z "$image" ]; then
  mkdir -p "$work/src/docs"
  printf 'hello\n' > "$work/src/readme.txt"
  printf 'inside\n' > "$work/src/docs/a.txt"
  xorriso -as mkisofs -quiet -J -V SAMPLE -o "$work/sample.iso" "$work/src" 2>/dev/null
  image="$work/sample.iso"
fi

xvfb_pid=""
wm_pid=""
start_display() {
  display=":$((100 + RANDOM % 400))"
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY="$display"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  sleep 1
}
stop_display() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  wm_pid=""
  xvfb_pid=""
}
trap 'stop_display; rm -rf "$work"' EXIT

window_of() {
  xdotool search --sync --onlyvisible --pid "$1" --name 'Velmorabinder' 2>/dev/null | head -1
}
width_of() { xwininfo -id "$1" | awk '/Width:/ {print $2}'; }
# User and system time of a process in clock ticks.
ticks_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }
work_folders() { find "$TMPDIR" -maxdepth 1 -name '$Velmorabinder$*' | wc -l; }

run_idle() {
  local label=$1
  shift
  "$program" "$@" >"$out/$label.log" 2>&1 &
  local pid=$!
  local window
  window=$(window_of "$pid")
  sleep 3
  local first
  first=$(width_of "$window")
  import -window root "$out/$label-start.png"
  local before after
  before=$(ticks_of "$pid")
  sleep 10
  after=$(ticks_of "$pid")
  sleep 47
  local last
  last=$(width_of "$window")
  import -window root "$out/$label-after-a-minute.png"
  local hz
  hz=$(getconf CLK_TCK)
  echo "$label: width $first at the start, $last after a minute;" \
    "processor over ten idle seconds: $(( (after - before) * 1000 / hz )) ms ($(( (after - before) * 100 / hz / 10 ))%)"
  # Closed as a user closes it, through the window manager: the placement is saved.
  xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 >/dev/null 2>&1 || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

ended_by() {
  local how=$1
  "$program" "$image" >"$out/ended-by-$how.log" 2>&1 &
  local pid=$!
  window_of "$pid" >/dev/null
  sleep 2
  local during
  during=$(work_folders)
  case $how in
    SIGTERM) kill -TERM "$pid" ;;
    SIGHUP) kill -HUP "$pid" ;;
    lost-display) stop_display ;;
  esac
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid" 2>/dev/null || true
  echo "ended by $how: work folders while running $during, after the end $(work_folders)"
}

start_display
run_idle without-a-file
run_idle with-an-image "$image"
ended_by SIGTERM
ended_by SIGHUP
ended_by lost-display
echo "screenshots in $out"
