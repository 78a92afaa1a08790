#!/usr/bin/env bash
# Builds the project and runs the main job with vexa.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/build.sh" >/dev/null
build="${BUILD_DIR:-$top/build}"
"$build/vexa" --version
