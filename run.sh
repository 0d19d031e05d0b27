#!/usr/bin/env bash
# Installs what is missing, builds, and starts Velmorabinder.
# No arguments, a file or a task file (-pf FILE): the main window. Console command words (list,
# extract, create, ...): ztcmd.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
log="$here/build/build.log"
mkdir -p "$here/build"
if ! { cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVB_BUILD_TESTS=OFF &&
       cmake --build "$here/build" --parallel; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed (log: $log)" >&2
  exit 1
fi

# No arguments, a file to open or a task file (-pf/-pfh): the main window. Console command
# words: ztcmd.
if [ $# -eq 0 ] || { [ -e "$1" ] && [ ! -d "$1" ]; } || [ "$1" = "-pf" ] || [ "$1" = "-pfh" ]; then
  program="$here/build/bin/velmorabinder"
else
  program="$here/build/bin/ztcmd"
fi
if [ ! -x "$program" ]; then
  echo "run.sh: built the engines; $(basename "$program") is not part of this build yet." >&2
  exit 2
fi
exec "$program" "$@"
