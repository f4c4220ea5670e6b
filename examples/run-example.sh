#!/usr/bin/env bash
# Builds the project, starts the example service on a private runtime
# directory, runs the example client against it and stops the service.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"

cmake --preset test >/dev/null
cmake --build --preset test --target zubi_example_service zubi_example_client >/dev/null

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

coproc SERVICE { exec "$build/examples/zubi_example_service" rip-1; }
service_pid=$SERVICE_PID
if ! read -r -t 30 ready <&"${SERVICE[0]}" || [ "$ready" != "ready" ]; then
  echo "run-example: the service did not start" >&2
  exit 1
fi
echo "service ready (pid $service_pid, runtime directory $runtime)"

"$build/examples/zubi_example_client"

kill -TERM "$service_pid"
wait "$service_pid" || true
service_pid=""
echo "service stopped"
