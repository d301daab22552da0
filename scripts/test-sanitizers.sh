#!/usr/bin/env bash
# The whole test suite once more, built with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan
# (the fuzz smoke is left to scripts/test.sh). Extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BUILD_DIR=$root/build-asan FUZZ_SMOKE=0
# Undefined behaviour fails the test that shows it instead of only printing a line.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Leaks are checked, except libfyaml's after a refused configuration (see the file).
export LSAN_OPTIONS=suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0
"$root/scripts/build.sh" -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF
exec "$root/scripts/test.sh" "$@"
