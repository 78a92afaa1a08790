#!/usr/bin/env bash
# Timed command: a season in one store. IMPORTS imports (default 50) of generated media of
# the same size (one datalog of MINUTES minutes at 5 Hz each, default 480: about 19 MB,
# 57 000 records; a seed of their own each, so every medium brings new tasks) go one after
# the other into one store, on one core. Prints each import's wall time, CPU time and peak
# resident memory (wall time by the clock, CPU time in the 10 ms steps the kernel counts),
# and the medians of the first and the last five with their ratio: an import costs its own
# batch, not the store it goes into.
#   VEXA     the vexa to measure (default: build/vexa)
#   CORE     the core to run on (default 0)
#   IMPORTS  how many imports (default 50)
#   MINUTES  the length of each medium's datalog (default 480)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
vexa="${VEXA:-$top/build/vexa}"
core="${CORE:-0}"
imports="${IMPORTS:-50}"
minutes="${MINUTES:-480}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export KRYQEL_REGISTRY="$work/registry"
"$vexa" register >/dev/null
"$vexa" generate "$work/config-source" --files 1 --minutes 1 >/dev/null 2>&1
"$vexa" config attribute-map "$work/config-source/config" >/dev/null
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "import  wall_s  cpu_s  peak_MiB  store_MiB"
: >"$work/rows"
for n in $(seq "$imports"); do
  rm -rf "$work/gen"
  "$vexa" generate "$work/gen" --files 1 --minutes "$minutes" --hz 5 --seed "$n" >/dev/null 2>&1
  start=$(date +%s%N)
  /usr/bin/time -f "%U %S %M" -o "$work/time" taskset -c "$core" \
    "$vexa" -q import "$work/gen/medium" -o "$work/store.gpkg"
  end=$(date +%s%N)
  read -r user sys peak <"$work/time"
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
  size=$(stat -c %s "$work/store.gpkg")
  awk -v n="$n" -v w="$wall" -v u="$user" -v s="$sys" -v p="$peak" -v z="$size" \
    'BEGIN { printf "%6d  %6.4f  %5.2f  %8.1f  %9.1f\n", n, w, u + s, p / 1024, z / 1048576 }' | tee -a "$work/rows"
done
first() { head -n 5 "$work/rows" | awk -v c="$1" '{ print $c }' | median; }
last() { tail -n 5 "$work/rows" | awk -v c="$1" '{ print $c }' | median; }
for column in 2:wall 3:cpu 4:peak; do
  c="${column%%:*}"
  a="$(first "$c")"
  b="$(last "$c")"
  awk -v name="${column#*:}" -v a="$a" -v b="$b" \
    'BEGIN { printf "%-4s  first five %.3f  last five %.3f  last/first %.2f\n", name, a, b, b / a }'
done
echo "records in the store: $(sqlite3 "$work/store.gpkg" 'SELECT count(*) FROM record'), batches: $(sqlite3 "$work/store.gpkg" 'SELECT count(*) FROM batch')"
