#!/usr/bin/env bash
# check-packages.sh DEBS WORK
# Checks the contents of the Debian packages in DEBS, then unpacks them into
# a scratch root under WORK and serves consumers built against it, linked
# with the shared libraries and with the static ones.
set -euo pipefail
debs="$(cd "$1" && pwd)"
work="$2"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"
mkdir -p "$work/root"

fail() { echo "check-packages: $*" >&2; exit 1; }
package() {
  local found=("$debs"/$1_*.deb)
  [ -f "${found[0]}" ] || fail "no package $1 in $debs"
  echo "${found[0]}"
}
runtime="$(package 'libzubi[0-9]*')"
dev="$(package libzubi-dev)"
tools="$(package zubi-tools)"
doc="$(package libzubi-doc)"

# expect DEB PATTERN...: each extended regular expression matches a file of DEB.
expect() {
  local deb="$1" listing
  shift
  listing="$(dpkg-deb -c "$deb" | awk '{print $6}')"
  for pattern in "$@"; do
    grep -Eq "^\./$pattern\$" <<<"$listing" || fail "$(basename "$deb") lacks $pattern"
  done
}
# refuse DEB PATTERN: no file of DEB matches.
refuse() {
  ! dpkg-deb -c "$1" | awk '{print $6}' | grep -Eq "$2" || fail "$(basename "$1") holds $2"
}

lib='usr/lib/[a-z0-9_-]+'
expect "$runtime" "$lib/libzubi\.so\.[0-9]+\.[0-9]+" "$lib/libzubi_kep2\.so\.[0-9]+\.[0-9]+\.[0-9]+" \
  "$lib/libzubi_zdl\.so\.[0-9]+\.[0-9]+\.[0-9]+"
refuse "$runtime" '\.(h|a|pc|cmake)$|\.so$'
expect "$dev" usr/include/zubi/IZub.h usr/include/kep2/Errors.h usr/include/zdl/zdl.h "$lib/libzubi\.a" \
  "$lib/libzubi_kep2\.a" "$lib/libzubi_zdl\.a" "$lib/libzubi\.so" "$lib/pkgconfig/zubi\.pc" \
  "$lib/cmake/zubi/zubiConfig\.cmake" "$lib/cmake/zubi/zubiTargets-shared\.cmake" \
  "$lib/cmake/zubi/zubiTargets-static\.cmake"
refuse "$dev" 'zdl_testing\.h|\.so\.[0-9]'
expect "$tools" usr/bin/zubi_example_service usr/lib/systemd/system/zubi\.service usr/lib/systemd/system/zubi\.socket
refuse "$tools" '\.(h|a|so)$'
expect "$doc" usr/share/doc/libzubi-doc/html/index\.html usr/share/doc/libzubi-doc/html/structqor_1_1iface_1_1zubi_1_1IZub\.html
for deb in "$runtime" "$dev" "$tools" "$doc"; do
  name="$(dpkg-deb -f "$deb" Package)"
  expect "$deb" "usr/share/doc/$name/copyright" "usr/share/doc/$name/changelog\.Debian\.gz"
  [[ $(dpkg-deb -f "$deb" Maintainer) =~ ^[^@\<]+\ \<[^@\>]+@[^@\>]+\.[a-z]+\>$ ]] ||
    fail "$name has Maintainer '$(dpkg-deb -f "$deb" Maintainer)'"
  [[ $(dpkg-deb -f "$deb" Maintainer) != *localhost* ]] || fail "$name has a Maintainer on localhost"
done

runtime_name="$(dpkg-deb -f "$runtime" Package)"
version="$(dpkg-deb -f "$runtime" Version)"
for deb in "$dev" "$tools"; do
  dpkg-deb -f "$deb" Depends | grep -q "$runtime_name (= $version)" ||
    fail "$(basename "$deb") does not depend on $runtime_name (= $version)"
done
dpkg-deb -f "$runtime" Depends | grep -q libstdc++6 || fail "$runtime_name does not depend on libstdc++6"

for deb in "$runtime" "$dev" "$tools" "$doc"; do dpkg-deb -x "$deb" "$work/root"; done
soname="$(readelf -d "$work"/root/usr/lib/*/libzubi.so | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
[[ $soname == "libzubi.so.${runtime_name#libzubi}" ]] || fail "libzubi.so has SONAME '$soname'"

"$here/check-consumers.sh" "$work/root/usr" "$work/shared"
readelf -d "$work/shared/cmake/consumer_client" | grep -q "NEEDED.*\[$soname\]" ||
  fail "the CMake consumer is not linked with $soname"
ZUBI_CONSUMER_CMAKE_ARGS=-DZUBI_USE_STATIC_LIBS=ON "$here/check-consumers.sh" "$work/root/usr" "$work/static"
! readelf -d "$work/static/cmake/consumer_client" | grep -q "NEEDED.*libzubi" ||
  fail "the CMake consumer asking for static libraries is linked with shared ones"
echo "packages checked: $(cd "$debs" && echo *.deb)"
