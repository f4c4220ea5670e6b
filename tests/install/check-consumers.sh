#!/usr/bin/env bash
# check-consumers.sh PREFIX WORK
# Builds the consumer in consumer/ against the zubi installed under PREFIX,
# once with CMake and once with pkg-config, then runs the client of each
# build against the service of the other.
set -euo pipefail
prefix="$(cd "$1" && pwd)"
work="$2"
source="$(cd "$(dirname "$0")/consumer" && pwd)"
rm -rf "$work"
mkdir -p "$work/pkg-config"
# The sockets go in a short private directory: a socket's path under a deep
# build tree would not fit in a Unix address.
run="$(mktemp -d "${TMPDIR:-/tmp}/zubi.XXXXXX")"
service_pid=""
trap '[ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true; rm -rf "$run"' EXIT

pcfile=""
for candidate in "$prefix"/lib/pkgconfig/zubi.pc "$prefix"/lib/*/pkgconfig/zubi.pc; do
  [ -f "$candidate" ] && pcfile="$candidate" && break
done
[ -n "$pcfile" ] || { echo "no zubi.pc under $prefix/lib" >&2; exit 1; }
libdir="$(dirname "$(dirname "$pcfile")")"
export PKG_CONFIG_PATH="$(dirname "$pcfile")"
# The .pc file names the prefix it was installed for; a tree unpacked
# elsewhere (a package's /usr under a scratch root) is its sysroot.
pc_prefix="$(pkg-config --variable=prefix zubi)"
if [ "$(cd "$pc_prefix" 2>/dev/null && pwd -P)" != "$(cd "$prefix" && pwd -P)" ]; then
  [[ $prefix == *"$pc_prefix" ]] || { echo "zubi.pc names prefix $pc_prefix, not $prefix" >&2; exit 1; }
  export PKG_CONFIG_SYSROOT_DIR="${prefix%"$pc_prefix"}"
fi
cflags="$(pkg-config --cflags zubi)"
[[ $cflags != *..* ]] || { echo "pkg-config --cflags zubi: $cflags" >&2; exit 1; }
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export KEP2_RUNTIME_DIR="$run"

quietly() {
  local log="$work/last.log"
  "$@" >"$log" 2>&1 || { echo "failed: $*" >&2; cat "$log" >&2; exit 1; }
}
# ZUBI_CONSUMER_CMAKE_ARGS: more options for the CMake build, such as -DZUBI_USE_STATIC_LIBS=ON.
read -r -a extra <<<"${ZUBI_CONSUMER_CMAKE_ARGS:-}"
quietly cmake -S "$source" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" "${extra[@]}"
quietly cmake --build "$work/cmake"
pkg-config --exists --print-errors zubi
quietly make -C "$work/pkg-config" -f "$source/Makefile" VPATH="$source"

# run_pair SERVICE CLIENT: the client must reach the service and be told its name.
run_pair() {
  local name="rip-$(basename "$(dirname "$1")")" line output
  coproc SERVICE { exec "$1" "$name"; }
  service_pid=$SERVICE_PID
  if ! read -r -t 30 line <&"${SERVICE[0]}" || [ "$line" != ready ]; then
    echo "$1 did not start" >&2
    exit 1
  fi
  output="$("$2")" || { echo "$2 failed against $1: $output" >&2; exit 1; }
  [[ $output == "served by $name;"* ]] || { echo "$2 got \"$output\" from $1" >&2; exit 1; }
  echo "${2#"$work"/} against ${1#"$work"/}: $output"
  eval "exec ${SERVICE[1]}>&-"
  wait "$service_pid"
  service_pid=""
}
run_pair "$work/cmake/consumer_service" "$work/pkg-config/consumer_client"
run_pair "$work/pkg-config/consumer_service" "$work/cmake/consumer_client"
