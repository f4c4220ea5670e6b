#!/usr/bin/env bash
# check-subproject.sh SOURCE WORK: configures a parent project holding zubi
# as a subdirectory and installs it: only the parent's own file may land.
set -euo pipefail
source="$(cd "$1" && pwd)"
work="$2"
rm -rf "$work"
cmake -S "$(dirname "$0")/subproject" -B "$work/build" -DZUBI_SOURCE_DIR="$source" >"$work.log" 2>&1 ||
  { cat "$work.log" >&2; exit 1; }
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
installed="$(cd "$work/prefix" && find . -type f | sort)"
[ "$installed" = "./share/zubi_parent/CMakeLists.txt" ] || { echo "installed: $installed" >&2; exit 1; }
