#!/usr/bin/env bash
# Builds the project and runs every test (the command CI runs).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/build.sh"
# The report's tests open it in headless Chromium.
"$top/scripts/deps.sh" chromium python3
build="${BUILD_DIR:-$top/build}"
jobs="$(nproc 2>/dev/null || echo 2)"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
