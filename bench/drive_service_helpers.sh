# Shared by the virtual-drive benchmarks (sourced, not run): checks the programs in $bin, gives
# the run a runtime and settings folder of its own in $work, and the helpers that time and sum
# up. The caller sets bin and traps EXIT with stop_service (and removing $work).
for program in ztcmd velmorabinder velmorabinder-drives; do
  [ -x "$bin/$program" ] || { echo "no $bin/$program: build first" >&2; exit 2; }
done
[ -e /dev/fuse ] || { echo "no /dev/fuse: FUSE folders cannot be mounted here" >&2; exit 2; }
work="$(mktemp -d)"
# On a sanitized build the freed memory the sanitizer holds back would count as the service's.
export XDG_RUNTIME_DIR="$work/run" VELMORABINDER_CONFIG_DIR="$work/config" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:quarantine_size_mb=0}"
mkdir -p "$XDG_RUNTIME_DIR" "$VELMORABINDER_CONFIG_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The process id of the service this run started (fails when none answers).
service_pid() {
  python3 -c 'import socket,struct,sys
s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])
print(struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0])' \
    "$XDG_RUNTIME_DIR/velmorabinder/drives.sock" 2>/dev/null
}

# The most memory the service has held resident so far, in MiB.
service_peak_megabytes() {
  local pid
  pid=$(service_pid) && awk '/^VmHWM:/ {printf "%d", $2 / 1024}' "/proc/$pid/status"
}

# Unmounts every drive and ends the service this run started.
stop_service() {
  "$bin/ztcmd" unmount all >/dev/null 2>&1 || true
  local pid
  pid=$(service_pid) && kill "$pid"
  for _ in $(seq 200); do [ -e "$XDG_RUNTIME_DIR/velmorabinder/drives.sock" ] || break; sleep 0.05; done
}

# The folder of drive LETTER.
drive_folder() { echo "$XDG_RUNTIME_DIR/velmorabinder/drives/$1"; }
seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1 </dev/null; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
ratio() { echo "$1 / $2" | bc -l; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
