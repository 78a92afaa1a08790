#!/usr/bin/env bash
# Timed command: vexa export-isoxml of a store of about 680 000 records (a generated
# medium of ten datalogs of 1134 minutes at 5 Hz, imported), against the import of the
# same medium, on one core. Each round imports the medium into a new store and exports
# the store into a new folder; the medians of the rounds (wall and CPU time), the records
# per second of each and the export's size are printed.
#   VEXA    the vexa to measure (default: build/vexa)
#   CORE    the core to run on (default 2)
#   ROUNDS  how many rounds (default 3)
#   MEDIUM  a folder holding an earlier run's medium/ and config/ (made when missing)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
vexa="${VEXA:-$top/build/vexa}"
core="${CORE:-2}"
rounds="${ROUNDS:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export KRYQEL_REGISTRY="$work/registry"
gen="${MEDIUM:-$work/gen}"
if [ ! -d "$gen/medium" ]; then
  "$vexa" generate "$gen" --files 10 --minutes 1134 --hz 5 >/dev/null
fi
"$vexa" register >/dev/null
"$vexa" config attribute-map "$gen/config" >/dev/null
echo "medium: $(du -sh "$gen/medium" | cut -f1) in $(ls "$gen/medium" | wc -l) datalogs; core $core; $rounds rounds"

# Runs a command on the core; prints its wall time and its CPU time (user + system).
seconds() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" taskset -c "$core" "$@" >/dev/null 2>&1
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/import" ; : >"$work/export"
for round in $(seq "$rounds"); do
  rm -rf "$work/store.gpkg" "$work/out"
  seconds "$vexa" import "$gen/medium" -o "$work/store.gpkg" >>"$work/import"
  seconds "$vexa" export-isoxml "$work/store.gpkg" "$work/out" >>"$work/export"
done
records=$(sqlite3 "$work/store.gpkg" "SELECT count(*) FROM record")
size=$(du -sh "$work/out/TASKDATA" | cut -f1)
printf 'records: %s; the set: %s; medians of %s rounds\n' "$records" "$size" "$rounds"
printf '%-16s %9s %9s %12s\n' "" "wall (s)" "CPU (s)" "records/s"
for what in import export; do
  wall=$(cut -d' ' -f1 "$work/$what" | median)
  cpu=$(cut -d' ' -f2 "$work/$what" | median)
  rate=$(awk -v n="$records" -v s="$wall" 'BEGIN { printf "%.0f", n / s }')
  [ "$what" = import ] && importWall=$wall
  printf '%-16s %9.2f %9.2f %12s\n' "vexa $what" "$wall" "$cpu" "$rate"
done
awk -v a="$(cut -d' ' -f1 "$work/export" | median)" -v b="$importWall" \
  'BEGIN { printf "export / import (wall): %.2f\n", a / b }'
