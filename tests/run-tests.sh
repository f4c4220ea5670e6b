#!/bin/sh
# Prepares this machine for the tests, installing the Debian packages they
# need when it can (see cmake/ensure-packages.sh), then builds and runs them
# with the test workflow in build/.
set -eu
cd "$(dirname "$0")/.."
cmake/ensure-packages.sh cmake make g++ $(cat tests/packages.txt)
exec cmake --workflow --preset test
