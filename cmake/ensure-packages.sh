#!/bin/sh
# ensure-packages.sh PACKAGE...
# Installs the Debian packages of the list that are missing, as root or
# through sudo without a password prompt; otherwise names them in one line
# and fails. On a system without dpkg it checks nothing.
set -eu
command -v dpkg-query >/dev/null 2>&1 || exit 0

missing=""
for package in "$@"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing="$missing $package"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root="sudo -n"
else
  echo "missing Debian packages; install them with: sudo apt-get install$missing" >&2
  exit 1
fi
echo "installing:$missing"
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
