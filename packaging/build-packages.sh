#!/usr/bin/env bash
# build-packages.sh [OUT]: the Debian packages of zubi, made in OUT
# (default build-package/) from a shared and a static build, with the
# reference documentation (doxygen).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$root/build-package}" && cd "${1:-$root/build-package}" && pwd)"
common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DZUBI_BUILD_TESTS=OFF
        -DZUBI_BUILD_BENCHMARKS=OFF)

cmake -S "$root" -B "$out/static" "${common[@]}" -DBUILD_SHARED_LIBS=OFF -DZUBI_BUILD_EXAMPLES=OFF \
  -DZUBI_BUILD_TOOLS=OFF >/dev/null
cmake --build "$out/static" -j4 >/dev/null
cmake -S "$root" -B "$out/shared" "${common[@]}" -DBUILD_SHARED_LIBS=ON -DZUBI_BUILD_EXAMPLES=ON \
  -DZUBI_PACKAGE_STATIC_BUILD="$out/static" >/dev/null
cmake --build "$out/shared" -j4 >/dev/null
cmake --build "$out/shared" --target docs >/dev/null
rm -f "$out"/*.deb
(cd "$out/shared" && cpack -G DEB -B "$out/cpack" >/dev/null)
mv "$out"/cpack/*.deb "$out"/
ls "$out"/*.deb
