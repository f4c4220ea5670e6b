#!/bin/sh
# ensure-packages.sh [--check] PACKAGE...
# Installs the Debian packages of the list that are missing, as root or
# through sudo without a password prompt. Where it cannot, or with --check,
# it names them and the command that installs them for this user in one line
# and fails. On a system without dpkg it checks nothing.
set -eu
command -v dpkg-query >/dev/null 2>&1 || exit 0
check_only=false
if [ "${1:-}" = "--check" ]; then
  check_only=true
  shift
fi

missing=""
for package in "$@"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing="$missing $package"
done
[ -z "$missing" ] && exit 0

as_root=""
if [ "$(id -u)" -eq 0 ]; then
  command="apt-get install$missing"
elif command -v sudo >/dev/null 2>&1; then
  command="sudo apt-get install$missing"
  sudo -n true 2>/dev/null && as_root="sudo -n"
else
  command="su -c 'apt-get install$missing'"
  check_only=true
fi
if $check_only || { [ -z "$as_root" ] && [ "$(id -u)" -ne 0 ]; }; then
  echo "missing Debian packages:$missing; install them with: $command" >&2
  exit 1
fi
echo "installing:$missing"
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
