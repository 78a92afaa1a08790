#!/usr/bin/env bash
# Configures and builds the project.
#   BUILD_DIR     build folder (default: build)
#   BUILD_TYPE    CMake build type (default: Release)
#   KRY_SANITIZE  ON for an AddressSanitizer + UndefinedBehaviorSanitizer build
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh"
build="${BUILD_DIR:-$top/build}"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DKRY_SANITIZE="${KRY_SANITIZE:-OFF}" >/dev/null
cmake --build "$build" -j "$jobs"
