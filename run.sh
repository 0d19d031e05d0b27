#!/usr/bin/env bash
# Installs what is missing, builds, and starts Velmorabinder.
# No arguments: the main window. Console command words (list, extract, create, ...): ztcmd with them.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVB_BUILD_TESTS=OFF >/dev/null
cmake --build "$here/build" --parallel

if [ $# -eq 0 ]; then
  program="$here/build/bin/velmorabinder"
else
  program="$here/build/bin/ztcmd"
fi
if [ ! -x "$program" ]; then
  echo "run.sh: built the engines; $(basename "$program") is not part of this build yet." >&2
  exit 2
fi
exec "$program" "$@"
