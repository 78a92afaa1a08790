#!/usr/bin/env bash
# Timed command: vexa import of a generated medium of about 500 MB (ten datalogs of 21
# hours at 5 Hz, 680 000 records) on one core, against vexa scan of the same medium in
# the same run. Each round runs the scan, the import into a new store and the import with
# --csv --geojson; the medians of the rounds (wall and CPU time) and their ratios to the
# scan's are printed.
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

# Runs a command on the core; prints its wall time and its CPU time (user + system) in
# seconds. On a shared machine the CPU time is the steadier of the two.
seconds() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" taskset -c "$core" "$@" >/dev/null 2>&1
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf 'records: %s; medians of %s rounds\n' "$records" "$rounds"
printf '%-26s %9s %8s %9s %8s\n' "" "wall (s)" "ratio" "CPU (s)" "ratio"
for what in scan import exports; do
  wall=$(cut -d' ' -f1 "$work/$what" | median)
  cpu=$(cut -d' ' -f2 "$work/$what" | median)
  [ "$what" = scan ] && { scanWall=$wall; scanCpu=$cpu; }
  case $what in
    scan) name="vexa scan" ;;
    import) name="vexa import" ;;
    exports) name="import --csv --geojson" ;;
  esac
  printf '%-26s %9.2f %7sx %9.2f %7sx\n' "$name" "$wall" "$(ratio "$wall" "$scanWall")" "$cpu" "$(ratio "$cpu" "$scanCpu")"
done
