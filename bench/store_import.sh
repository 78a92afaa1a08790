#!/usr/bin/env bash
# Timed command: vexa import of a generated medium of about 500 MB (ten datalogs of 21
# hours at 5 Hz, 680 000 records) on one core, against vexa scan of the same medium in
# the same run. Each round runs the scan, the import into a new store and the import with
# --csv --geojson; the medians of the rounds and their ratios to the scan's are printed.
#   VEXA    the vexa to measure (default: build/vexa)
#   CORE    the core to run on (default 0)
#   ROUNDS  how many rounds (default 5)
#   MEDIUM  a folder holding an earlier run's medium/ and config/ (made when missing)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
vexa="${VEXA:-$top/build/vexa}"
core="${CORE:-0}"
rounds="${ROUNDS:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export KRYQEL_REGISTRY="$work/registry"
gen="${MEDIUM:-$work/gen}"
if [ ! -d "$gen/medium" ]; then
  "$vexa" generate "$gen" --files 10 --minutes 1260 --hz 5 >/dev/null
fi
"$vexa" register >/dev/null
"$vexa" config attribute-map "$gen/config" >/dev/null
echo "medium: $(du -sh "$gen/medium" | cut -f1) in $(ls "$gen/medium" | wc -l) datalogs; core $core; $rounds rounds"

seconds() {  # runs a command on the core, prints its wall time in seconds
  local start end
  start=$(date +%s.%N)
  taskset -c "$core" "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/scan" ; : >"$work/import" ; : >"$work/exports"
for round in $(seq "$rounds"); do
  seconds "$vexa" scan "$gen/medium" >>"$work/scan"
  rm -f "$work/store.gpkg"
  seconds "$vexa" import "$gen/medium" -o "$work/store.gpkg" >>"$work/import"
  records=$(sqlite3 "$work/store.gpkg" "SELECT count(*) FROM record" 2>/dev/null || echo "?")
  rm -f "$work/store.gpkg" "$work/r.csv" "$work/r.geojson"
  seconds "$vexa" import "$gen/medium" -o "$work/store.gpkg" --csv "$work/r.csv" --geojson "$work/r.geojson" \
    >>"$work/exports"
done
scan=$(median <"$work/scan")
import=$(median <"$work/import")
exports=$(median <"$work/exports")
printf 'records: %s\n' "$records"
printf 'scan                         %6.2f s\n' "$scan"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf 'import                       %6.2f s  %sx the scan\n' "$import" "$(ratio "$import" "$scan")"
printf 'import --csv --geojson       %6.2f s  %sx the scan\n' "$exports" "$(ratio "$exports" "$scan")"
