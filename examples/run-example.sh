#!/usr/bin/env bash
# Builds the library and the examples (no test dependencies), starts the
# example service on a private runtime directory, runs the example client
# against it, and stops the service, telling each step as it goes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-example"

"$root/cmake/ensure-packages.sh" cmake make g++

echo "== building the library and the examples in $build"
cmake --preset example >/dev/null
cmake --build --preset example

runtime="$(mktemp -d)"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT
chmod 700 "$runtime"
export KEP2_RUNTIME_DIR="$runtime"

# Passes the service's lines on until one matches the pattern $1.
relay_service_until() {
  local line
  while IFS= read -r -t 30 line <&"${SERVICE[0]}"; do
    echo "  service| $line"
    # shellcheck disable=SC2053
    [[ $line == $1 ]] && return 0
  done
  echo "run-example: the service did not print \"$1\" within 30 s" >&2
  return 1
}

echo
echo "== starting the example service (runtime directory $runtime)"
coproc SERVICE { exec "$build/examples/zubi_example_service" rip-1; }
service_pid=$SERVICE_PID
relay_service_until ready
echo "The service listens on $runtime/ZUBI.sock (pid $service_pid)."

echo
echo "== running the example client: it calls every operation and prints what came back"
"$build/examples/zubi_example_client" | sed 's/^/  client| /'
echo "The client has exited; its connection closed, so the service releases the bitmap it held:"
relay_service_until 'released *'

zubictl="$build/tools/zubictl/zubictl"
if [ -x "$zubictl" ]; then
  echo
  echo "== zubictl, the control tool: the service's state, then a scripted shell session"
  "$zubictl" status 2>&1 | sed 's/^/  zubictl| /'
  echo "A shell keeps one connection: it creates bitmap 2 (the client made 1), submits a thumbnail"
  echo "to it and lists the objects it holds; when it quits, the service releases the bitmap."
  printf '%s\n' 'create --type cmyk --pixel-width 4960 --pixel-height 7016' \
    'attach 2 rip-1 submit-thumbnail 124 175 21700' 'attach 2 rip-1 available' 'objects' 'quit' |
    "$zubictl" shell 2>&1 | sed 's/^/  zubictl| /'
  relay_service_until 'released *'
fi

echo
echo "== stopping the service with SIGTERM"
kill -TERM "$service_pid"
relay_service_until stopped
wait "$service_pid"
service_pid=""
echo "The service withdrew, removed its socket and exited cleanly."
