#!/bin/sh
# Configure and build mbawk into build/ (normal) or build-asan/ (with sanitizers).
#   ./build.sh              program and tests
#   ./build.sh --sanitize   the same with AddressSanitizer and UndefinedBehaviorSanitizer
#   ./build.sh --no-tests   the program alone (no GoogleTest or Python needed)
# What the build needs and is missing is installed first on Debian when run as
# root; otherwise the missing packages are named and nothing is built.
set -e
cd "$(dirname "$0")"
dir=build
options=
tests=ON
for arg in "$@"; do
    case $arg in
    --sanitize)
        dir=build-asan
        options="$options -DMBAWK_SANITIZE=ON"
        ;;
    --no-tests) tests=OFF ;;
    *)
        echo "usage: $0 [--sanitize] [--no-tests]" >&2
        exit 2
        ;;
    esac
done

missing=
need() { missing="$missing $1"; }
command -v cmake >/dev/null 2>&1 || need cmake
command -v ninja >/dev/null 2>&1 || need ninja-build
command -v bison >/dev/null 2>&1 || need bison
command -v g++ >/dev/null 2>&1 || need g++
if [ $tests = ON ]; then
    command -v python3 >/dev/null 2>&1 || need python3
    [ -e /usr/include/gtest/gtest.h ] || need libgtest-dev
fi
if [ -n "$missing" ]; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "build.sh: installing$missing" >&2
        apt-get update -qq
        # shellcheck disable=SC2086 # one word per package
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
    else
        echo "build.sh: missing packages:$missing (as root: apt-get install$missing)" >&2
        exit 1
    fi
fi

# shellcheck disable=SC2086 # one word per option
cmake -S . -B "$dir" -G Ninja -DMBAWK_TESTS=$tests $options >/dev/null
cmake --build "$dir"
