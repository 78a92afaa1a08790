#!/usr/bin/env bash
# Timed command: vexa import of a generated datalog of about 50 MB. Prints the wall time
# and the peak resident memory of three runs (needs GNU time, /usr/bin/time).
#   VEXA  the vexa to measure (default: build/vexa)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
vexa="${VEXA:-$top/build/vexa}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export KRYQEL_REGISTRY="$work/registry"
"$vexa" generate "$work/big" --files 1 --minutes 1300 --hz 5 >/dev/null
"$vexa" register >/dev/null
"$vexa" config attribute-map "$work/big/config" >/dev/null
ls -l "$work/big/medium"
for run in 1 2 3; do
  rm -f "$work/store.gpkg"
  /usr/bin/time -f "run $run: %e s wall, %M KiB peak" "$vexa" import "$work/big/medium" -o "$work/store.gpkg" \
    --csv "$work/records.csv"
done
