#!/usr/bin/env bash
# Timed command: vexa report of a generated medium of about 500 MB (8 tasks of some 92 000
# records), on one core, against vexa scan of the same medium. Prints the median wall time
# and peak memory of five runs of each, their ratio and the report's size (needs GNU time,
# /usr/bin/time, and taskset).
#   VEXA     the vexa to measure (default: build/vexa)
#   FILES    datalogs of the medium (default 4; each about 131 MB)
#   CORE     the core to run on (default 1)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
vexa="${VEXA:-$top/build/vexa}"
files="${FILES:-4}"
core="${CORE:-1}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export KRYQEL_REGISTRY="$work/registry"
"$vexa" generate "$work/big" --files "$files" --minutes 3400 --hz 5 >/dev/null
"$vexa" register >/dev/null
"$vexa" config attribute-map "$work/big/config" >/dev/null
"$vexa" import "$work/big/medium" -o "$work/store.gpkg" >/dev/null
echo "medium: $(du -sh "$work/big/medium" | cut -f1), store: $(du -sh "$work/store.gpkg" | cut -f1)"
for run in 1 2 3 4 5; do
  /usr/bin/time -f "scan %e %M" -a -o "$work/times" taskset -c "$core" "$vexa" scan "$work/big/medium" >/dev/null
  /usr/bin/time -f "report %e %M" -a -o "$work/times" taskset -c "$core" \
    "$vexa" report "$work/store.gpkg" -o "$work/report.html" >/dev/null
done
median() { grep "^$1 " "$work/times" | sort -k"$2" -n | awk -v f="$2" '{ v[NR] = $f } END { print v[int((NR + 1) / 2)] }'; }
scan="$(median scan 2)"
report="$(median report 2)"
echo "scan:   $scan s (median of 5), $(median scan 3) KiB peak"
echo "report: $report s (median of 5), $(median report 3) KiB peak, $(awk -v r="$report" -v s="$scan" 'BEGIN { printf "%.2f", r / s }')x the scan"
echo "report: $(stat -c %s "$work/report.html") bytes"
