#!/usr/bin/env bash
# check-ensure-packages.sh SCRIPT
# What cmake/ensure-packages.sh says when it cannot install: one line naming
# every missing package and the command that installs them for this user,
# as root, with sudo, and without sudo; nothing for installed packages.
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# A copy every user can run, and a PATH with only what it needs: no sudo,
# or a sudo that always wants a password.
cp "$1" "$work/ensure-packages.sh"
chmod 755 "$work/ensure-packages.sh"
mkdir -p "$work/bin" "$work/sudo-bin"
for tool in sh dpkg-query id env; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
printf '#!/bin/sh\nexit 1\n' >"$work/sudo-bin/sudo"
chmod 755 "$work/bin" "$work/sudo-bin" "$work/sudo-bin/sudo"

failures=0
# expect NAME UID PATH EXPECTED-STATUS EXPECTED-LINE ARGUMENT...
expect() {
  local name="$1" uid="$2" path="$3" status="$4" line="$5" got code=0
  shift 5
  if [ "$uid" -eq "$(id -u)" ]; then
    got="$(env -i PATH="$path" "$work/ensure-packages.sh" "$@" 2>&1)" || code=$?
  else
    got="$(setpriv --reuid="$uid" --regid="$uid" --clear-groups env -i PATH="$path" \
      "$work/ensure-packages.sh" "$@" 2>&1)" || code=$?
  fi
  if [ "$code" -ne "$status" ] || [ "$got" != "$line" ]; then
    echo "$name: status $code, said: '$got'; wanted status $status, '$line'" >&2
    failures=$((failures + 1))
  fi
}
missing="zubi-no-such-package-a zubi-no-such-package-b"
expect "installed" "$(id -u)" "$work/bin" 0 "" --check dpkg
if [ "$(id -u)" -eq 0 ]; then command="apt-get install $missing"; else command="su -c 'apt-get install $missing'"; fi
expect "checked as this user" "$(id -u)" "$work/bin" 1 "missing Debian packages: $missing; install them with: $command" \
  --check dpkg $missing
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  expect "another user without sudo" 65534 "$work/bin" 1 \
    "missing Debian packages: $missing; install them with: su -c 'apt-get install $missing'" $missing
  expect "another user whose sudo wants a password" 65534 "$work/sudo-bin:$work/bin" 1 \
    "missing Debian packages: $missing; install them with: sudo apt-get install $missing" $missing
else
  echo "not root (or no setpriv): the cases of another user are not checked"
fi
[ "$failures" -eq 0 ]
