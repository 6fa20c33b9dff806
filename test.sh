#!/bin/sh
# Run every test (unit tests and whole-program cases) through ctest.
# With --sanitize, the sanitizer build in build-asan/ is tested instead.
set -e
cd "$(dirname "$0")"
dir=build
[ "$1" = "--sanitize" ] && dir=build-asan
[ -x "$dir/mbawk" ] || ./build.sh "$@"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
