#!/bin/sh
# Configure and build mbawk into build/ (normal) or build-asan/ (with sanitizers).
set -e
cd "$(dirname "$0")"
if [ "$1" = "--sanitize" ]; then
    dir=build-asan
    extra=-DMBAWK_SANITIZE=ON
else
    dir=build
    extra=
fi
if ! command -v bison >/dev/null 2>&1; then
    echo "build.sh: bison is needed (apt-get install -y bison)" >&2
    exit 1
fi
cmake -S . -B "$dir" -G Ninja $extra >/dev/null
cmake --build "$dir"
