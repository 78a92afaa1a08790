#!/usr/bin/env bash
# Timed command: vexa scan and vexa import of a generated medium of about 450 MB (ten
# datalogs of 1134 minutes at 5 Hz) on 1, 2, 4 and 8 cores (taskset), against cat of the
# same files on the same cores in the same run; with BASE_VEXA, also that vexa's scan and
# import on one core and its import on the most cores (a build of the code before, to
# compare with). Then the store's own write of as many records as the medium's, as an
# import stores them (bench_store_write with BENCH_RECORDS, in the import's folder, on
# one core), which the import on the most cores is held to: the module's reading hides
# behind the store's writing. Medians of the rounds, their ratios to cat, to the one-core
# figures and to the store's write, and the peak memory (max RSS) of the import with the
# module's reading on one thread and on eight, and of the import on one core and on
# the most (and BASE_VEXA's).
#   VEXA         the vexa to measure (default: build/vexa)
#   BASE_VEXA    a vexa to compare (default: none)
#   STORE_WRITE  the store's benchmark (default: bench_store_write beside VEXA)
#   CORES        the core counts (default: "1 2 4 8"; cores 0..N-1)
#   ROUNDS       how many rounds (default 5)
#   MEDIUM       a folder holding an earlier run's medium/ and config/ (made when missing)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
vexa="${VEXA:-$top/build/vexa}"
base="${BASE_VEXA:-}"
store_write="${STORE_WRITE:-$(dirname "$vexa")/bench_store_write}"
cores="${CORES:-1 2 4 8}"
rounds="${ROUNDS:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
gen="${MEDIUM:-$work/gen}"
if [ ! -d "$gen/medium" ]; then
  "$vexa" generate "$gen" --files 10 --minutes 1134 --hz 5 >/dev/null
fi
# Each vexa with its own registry store, so that each loads its own module.
setup() {
  KRYQEL_REGISTRY="$2" "$1" register >/dev/null 2>&1
  KRYQEL_REGISTRY="$2" "$1" config attribute-map "$gen/config" >/dev/null 2>&1
}
setup "$vexa" "$work/registry"
[ -n "$base" ] && setup "$base" "$work/base-registry"
# The module's ReadThreads setting in a registry store: 0 (the processors) or N.
threads() {
  KRYQEL_REGISTRY="$1" python3 - "$1" "$2" <<'PY'
import re, sys
path, n = sys.argv[1], int(sys.argv[2])
text = open(path, encoding="utf-8").read()
key = "[HKEY_LOCAL_MACHINE\\Software\\KRY\\QELD]\n"
text = re.sub(r'"ReadThreads"=dword:[0-9a-f]{8}\n', "", text)
text = text.replace(key, key + '"ReadThreads"=dword:%08x\n' % n)
open(path, "w", encoding="utf-8").write(text)
PY
}
files=("$gen"/medium/*.acf)
echo "medium: $(du -sh "$gen/medium" | cut -f1) in ${#files[@]} datalogs; $(nproc) processors; $rounds rounds"

# Runs a command on cores 0..N-1; prints its wall time in seconds (to the microsecond).
seconds() {
  local n="$1"; shift
  local start end
  start=$(date +%s%N)
  taskset -c "0-$((n - 1))" "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", (b - a) / 1e9 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
scan() { seconds "$1" env KRYQEL_REGISTRY="$2" "$3" scan "$gen/medium"; }
import() {
  rm -f "$work/store.gpkg"
  seconds "$1" env KRYQEL_REGISTRY="$2" "$3" import "$gen/medium" -o "$work/store.gpkg"
}

for round in $(seq "$rounds"); do
  for n in $cores; do
    seconds "$n" cat "${files[@]}" >>"$work/cat.$n"
    scan "$n" "$work/registry" "$vexa" >>"$work/scan.$n"
    import "$n" "$work/registry" "$vexa" >>"$work/import.$n"
  done
  if [ -n "$base" ]; then
    scan 1 "$work/base-registry" "$base" >>"$work/basescan"
    import 1 "$work/base-registry" "$base" >>"$work/baseimport"
    import "$n" "$work/base-registry" "$base" >>"$work/baseimport.most"
  fi
done

printf 'medians of %s rounds (s)\n' "$rounds"
printf '%6s %8s %8s %10s %8s %11s %10s\n' cores cat scan "scan/cat" import "import/1c" "scan/1c"
first=""
for n in $cores; do
  c=$(median <"$work/cat.$n"); s=$(median <"$work/scan.$n"); i=$(median <"$work/import.$n")
  [ -z "$first" ] && { first=$n; s1=$s; i1=$i; }
  printf '%6s %8.3f %8.3f %9sx %8.3f %10sx %9sx\n' "$n" "$c" "$s" "$(ratio "$s" "$c")" "$i" "$(ratio "$i" "$i1")" \
    "$(ratio "$s" "$s1")"
done
if [ -n "$base" ]; then
  bs=$(median <"$work/basescan"); bi=$(median <"$work/baseimport"); bm=$(median <"$work/baseimport.most")
  printf 'BASE_VEXA on 1 core: scan %.3f (this one %sx of it), import %.3f (this one %sx of it)\n' "$bs" \
    "$(ratio "$s1" "$bs")" "$bi" "$(ratio "$i1" "$bi")"
  printf 'BASE_VEXA on %s cores: import %.3f (this one %sx of it)\n' "$n" "$bm" "$(ratio "$i" "$bm")"
fi

# The store's own write of the medium's records, against the import on the most cores.
if [ -x "$store_write" ]; then
  records=$(KRYQEL_REGISTRY="$work/registry" "$vexa" import "$gen/medium" -o "$work/count.gpkg" 2>&1 |
    sed -n 's/^imported [0-9]* tasks\{0,1\}, \([0-9]*\) records.*/\1/p')
  rm -f "$work/count.gpkg"
  w=$(BENCH_RECORDS="$records" BENCH_STORE_DIR="$work" taskset -c 0 "$store_write" \
    --benchmark_filter="^WriteRecords/$records/1/" --benchmark_repetitions="$rounds" \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /_median"?$/ { printf "%.6f\n", $3 / 1000 }')
  printf 'store write alone of %s records (bench_store_write, 1 core): %.3f; import on %s cores %sx of it\n' \
    "$records" "$w" "$n" "$(ratio "$i" "$w")"
else
  echo "no $store_write: the store's own write was not measured"
fi

# Peak memory of the import on eight cores, the module reading on one thread and on eight.
for t in 1 8; do
  threads "$work/registry" "$t"
  grep -q "\"ReadThreads\"=dword:0000000$t" "$work/registry" || { echo "ReadThreads was not set" >&2; exit 1; }
  rm -f "$work/store.gpkg"
  KRYQEL_REGISTRY="$work/registry" /usr/bin/time -f "%M" -o "$work/rss" taskset -c 0-7 \
    "$vexa" import "$gen/medium" -o "$work/store.gpkg" >/dev/null 2>&1
  KRYQEL_REGISTRY="$work/registry" /usr/bin/time -f "%M" -o "$work/rss-scan" taskset -c 0-7 \
    "$vexa" scan "$gen/medium" >/dev/null 2>&1
  printf 'ReadThreads %s: peak memory scan %s MB, import %s MB\n' "$t" "$(($(cat "$work/rss-scan") / 1024))" \
    "$(($(cat "$work/rss") / 1024))"
done
if [ -n "$base" ]; then
  rm -f "$work/store.gpkg"
  KRYQEL_REGISTRY="$work/base-registry" /usr/bin/time -f "%M" -o "$work/rss" taskset -c 0-7 \
    "$base" import "$gen/medium" -o "$work/store.gpkg" >/dev/null 2>&1
  KRYQEL_REGISTRY="$work/base-registry" /usr/bin/time -f "%M" -o "$work/rss-scan" taskset -c 0-7 \
    "$base" scan "$gen/medium" >/dev/null 2>&1
  printf 'BASE_VEXA: peak memory scan %s MB, import %s MB\n' "$(($(cat "$work/rss-scan") / 1024))" \
    "$(($(cat "$work/rss") / 1024))"
fi
# Peak memory of the import, with both exports, on one core and on the most (the module's
# reading as set: on as many threads as cores).
threads "$work/registry" 0
for pair in "vexa $vexa $work/registry" ${base:+"base $base $work/base-registry"}; do
  set -- $pair
  for c in 1 "$n"; do
    rm -f "$work/store.gpkg" "$work/r.csv" "$work/r.geojson"
    KRYQEL_REGISTRY="$3" /usr/bin/time -f "%M" -o "$work/rss" taskset -c "0-$((c - 1))" \
      "$2" import "$gen/medium" -o "$work/store.gpkg" --csv "$work/r.csv" --geojson "$work/r.geojson" >/dev/null 2>&1
    printf '%s import with exports on %s core(s): peak memory %s MB\n' "$1" "$c" "$(($(cat "$work/rss") / 1024))"
  done
done
