#!/usr/bin/env bash
# The quick start: builds the project, registers the module into a registry file inside
# the build folder, points the decoder configuration at samples/config, scans and
# imports samples/medium into out/ (SQLite store, CSV, GeoJSON), publishes
# samples/publish.json into out/ and says what it did.
#   BUILD_DIR        build folder (default: build)
#   OUT_DIR          output folder (default: out at the top of the repository)
#   KRYQEL_REGISTRY  registry store (default: BUILD_DIR/demo-registry)
#   VEXA             a vexa to use as it is; the build step is then skipped
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
step() { printf '\n== %s\n' "$*"; }

if [ -z "${VEXA:-}" ]; then
  # The build takes a while the first time: each of its steps shows as a line.
  step "build into $build"
  "$top/scripts/build.sh"
  VEXA="$build/vexa"
fi
out="${OUT_DIR:-$top/out}"
export KRYQEL_REGISTRY="${KRYQEL_REGISTRY:-$build/demo-registry}"
mkdir -p "$out"
rm -f "$out/store.gpkg" "$out/records.csv" "$out/records.geojson" "$out/report.html" "$out/JOBFILE.hx3"

step "vexa $("$VEXA" --version | sed -n 1p), registry $KRYQEL_REGISTRY"
"$VEXA" register
"$VEXA" config attribute-map "$top/samples/config"
"$VEXA" config

step "scan samples/medium"
"$VEXA" scan "$top/samples/medium"

step "import samples/medium into $out"
"$VEXA" import "$top/samples/medium" -o "$out/store.gpkg" --csv "$out/records.csv" \
  --geojson "$out/records.geojson"

step "report of the store: $out/report.html (open it in a browser)"
"$VEXA" report "$out/store.gpkg" -o "$out/report.html"

step "publish samples/publish.json into $out"
"$VEXA" publish "$top/samples/publish.json" --to "$out"
"$VEXA" jobfile "$out/JOBFILE.hx3"

step "done: $out"
ls -l "$out"
