#!/usr/bin/env bash
# Builds the module, vexa and the tests that run code on several threads with
# ThreadSanitizer and runs those tests (CTest label threads); any data race fails them.
#   BUILD_DIR  build folder (default: build-tsan)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
# The build's packages, and what the vexa tests open their results with (as scripts/test.sh).
"$top/scripts/deps.sh" gdal-bin sqlite3 python3 tzdata
build="${BUILD_DIR:-$top/build-tsan}"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRY_TSAN=ON >/dev/null
cmake --build "$build" -j "$jobs" --target kryQEL1 vexa test_driver test_vexa
# A report ends the program that raced with a failure; the second one on the same
# stacks is not reported again.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --test-dir "$build" -L threads --output-on-failure -j "$jobs" --timeout 1200
