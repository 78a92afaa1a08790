#!/usr/bin/env bash
# Timed command: vexa import of a generated datalog of about 50 MB. Prints the wall time
# and the peak resident memory of three runs (needs GNU time, /usr/bin/time).
# Then, on one core, the import of a generated medium of 100 000 records a task: the
# median of ROUNDS runs and the part of it the swaths, coverage and totals took (vexa -v
# tells each task's), with their ratio. bench_store_write 100000/0 against 100000/1 gives
# the same without the module.
#   VEXA    the vexa to measure (default: build/vexa)
#   CORE    the core the second part runs on (default: 0)
#   ROUNDS  its runs (default: 3)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
vexa="${VEXA:-$top/build/vexa}"
core="${CORE:-0}"
rounds="${ROUNDS:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export KRYQEL_REGISTRY="$work/registry"
"$vexa" generate "$work/big" --files 1 --minutes 1300 --hz 5 >/dev/null
"$vexa" register >/dev/null
"$vexa" config attribute-map "$work/big/config" >/dev/null
ls -l "$work/big/medium"
for run in 1 2 3; do
  rm -f "$work/store.gpkg" "$work/records.csv"
  /usr/bin/time -f "run $run: %e s wall, %M KiB peak" "$vexa" import "$work/big/medium" -o "$work/store.gpkg" \
    --csv "$work/records.csv"
done

# A job is 45 % of its datalog's time, a record a second: 3750 minutes give two tasks of
# some 101 000 records.
rm -rf "$work/big"
"$vexa" generate "$work/large" --files 1 --minutes 3750 --hz 5 >/dev/null 2>&1
"$vexa" config attribute-map "$work/large/config" >/dev/null
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
: >"$work/wall"
: >"$work/swaths"
for run in $(seq "$rounds"); do
  rm -f "$work/large.gpkg"
  /usr/bin/time -f "%e" -o "$work/time" taskset -c "$core" "$vexa" -v import "$work/large/medium" \
    -o "$work/large.gpkg" 2>"$work/log" >/dev/null
  cat "$work/time" >>"$work/wall"
  # "task N: S swaths, ... in X ms", one line a task.
  sed -n 's/^vexa: task [0-9]*: .* in \([0-9.]*\) ms$/\1/p' "$work/log" | awk '{ s += $1 } END { print s / 1000 }' \
    >>"$work/swaths"
done
records="$(sqlite3 "$work/large.gpkg" "SELECT group_concat(record_count, ' ') FROM task" 2>/dev/null || echo '?')"
wall="$(median <"$work/wall")"
swaths="$(median <"$work/swaths")"
echo "import of $(du -m "$work/large/medium" | cut -f1) MB, tasks of $records records, core $core, median of $rounds:"
echo "  import ${wall} s, swaths/coverage/totals ${swaths} s, ratio $(awk -v a="$swaths" -v b="$wall" 'BEGIN { printf "%.3f", a / b }')"
