#!/usr/bin/env bash
# Builds the project and runs every test (the command CI runs).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/build.sh"
# The vexa tests open the store with GDAL (ogrinfo, ogr2ogr, its GeoPackage validator) and
# read it with sqlite3, and import in named time zones (tzdata); the report's tests open it
# in headless Chromium, its layers' default styles in QGIS (python3-qgis, headless); the
# manual page is read through groff.
"$top/scripts/deps.sh" gdal-bin python3-gdal sqlite3 chromium python3 tzdata groff-base python3-qgis qgis-providers
build="${BUILD_DIR:-$top/build}"
jobs="$(nproc 2>/dev/null || echo 2)"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
