#!/bin/sh
# Run every test (unit tests and whole-program cases) through ctest.
# With --sanitize, the sanitizer build in build-asan/ is tested instead.
set -e
cd "$(dirname "$0")"
dir=build
if [ "$1" = "--sanitize" ]; then
    dir=build-asan
    # The interpreter installs its own handler for stack overflow; memory that
    # lives until exit (the node pool, program trees) is not a leak.
    ASAN_OPTIONS="handle_segv=0:allow_user_segv_handler=1:detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
    export ASAN_OPTIONS UBSAN_OPTIONS
fi
[ -x "$dir/mbawk" ] || ./build.sh "$@"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
