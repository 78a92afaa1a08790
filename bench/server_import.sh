#!/usr/bin/env bash
# Timed commands: vexa import into the team store on a private PostgreSQL server on this
# machine (scripts/pg_test_server.sh), against the same import into a GeoPackage.
#  1. One medium (MINUTES of log at 5 Hz in FILES datalogs): the import into a new
#     GeoPackage and into a new server schema, decoding included; the median wall times
#     of ROUNDS rounds and their ratio.
#  2. Eight different media (seeds 1-8, a quarter of that medium each): imported one after
#     the other into one empty schema, then by eight importers at once into another
#     (the catalog and the channel columns are new to both); then the same into two
#     schemas that hold a first batch already. Each pair's wall times and their ratio,
#     and a check that every batch is stored once.
#   VEXA     the vexa to measure (default: build/vexa)
#   ROUNDS   rounds of the first measurement (default 5)
#   FILES, MINUTES   the first medium (default 4 datalogs of 420 minutes: about 90 000
#            records; FILES=30 makes the medium of 680 000)
#   TASKSET  a command the importers run under, e.g. "taskset -c 8-11"
#   PG_TASKSET  the same for the server, e.g. "taskset -c 12-14"
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
vexa="${VEXA:-$top/build/vexa}"
rounds="${ROUNDS:-5}"
run=(${TASKSET:-})
pgrun=(${PG_TASKSET:-})
files="${FILES:-4}"
minutes="${MINUTES:-420}"
work="$(mktemp -d)"
server="$work/pg"
chmod 0755 "$work"
mkdir -p "$server"
trap 'bash "$top/scripts/pg_test_server.sh" stop "$server" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
"${pgrun[@]}" bash "$top/scripts/pg_test_server.sh" start "$server" $$ >/dev/null
psql() { /usr/lib/postgresql/15/bin/psql -X -At -h "$server" -U postgres -d vexa_test -c "$1"; }
store() { echo "postgresql://postgres@/vexa_test?host=$server&schema=$1"; }
export KRYQEL_REGISTRY="$work/registry"
"$vexa" register >/dev/null
"$vexa" generate "$work/one" --files "$files" --minutes "$minutes" --hz 5 >/dev/null
"$vexa" config attribute-map "$work/one/config" >/dev/null
for seed in $(seq 8); do
  "$vexa" generate "$work/m$seed" --files 2 --minutes $((minutes * files / 8)) --hz 5 --seed "$seed" >/dev/null
done

now() { date +%s.%N; }
since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.3f\n", e - s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
wall() { local s; s=$(now); "${run[@]}" "$@" >/dev/null 2>&1; since "$s"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/gpkg"; : >"$work/server"
for round in $(seq "$rounds"); do
  rm -f "$work/store.gpkg"
  wall "$vexa" import "$work/one/medium" -o "$work/store.gpkg" >>"$work/gpkg"
  wall "$vexa" import "$work/one/medium" -o "$(store "one$round")" >>"$work/server"
done
records=$(psql "SELECT count(*) FROM one1.record")
g=$(median <"$work/gpkg"); s=$(median <"$work/server")
echo "one medium ($(du -sh "$work/one/medium" | cut -f1), $records records), median of $rounds:"
printf '  vexa import into a GeoPackage   %8.2f s\n' "$g"
printf '  vexa import into the server     %8.2f s   (%sx)\n' "$s" "$(ratio "$s" "$g")"

# Eight importers of eight media at once, against the same one after the other: into an
# empty store (every catalog entry and channel column new to it), then into a season
# under way (both stores hold a batch already: their record columns and the catalog are
# there, as a team's store holds before most of its imports).
"$vexa" generate "$work/warm" --files 8 --minutes 5 --hz 5 --seed 99 >/dev/null
eight() {  # eight ROW ONCE: one after the other into ROW, at once into ONCE
  local start fail p
  start=$(now)
  for seed in $(seq 8); do "${run[@]}" "$vexa" import "$work/m$seed/medium" -o "$(store "$1")" >/dev/null 2>&1; done
  row=$(since "$start")
  start=$(now)
  for seed in $(seq 8); do
    "${run[@]}" "$vexa" import "$work/m$seed/medium" -o "$(store "$2")" >/dev/null 2>"$work/err$seed" &
  done
  fail=0; for p in $(jobs -p); do wait "$p" || fail=1; done
  once=$(since "$start")
  [ "$fail" = 0 ] || { cat "$work"/err* >&2; echo "an importer failed" >&2; exit 1; }
  printf '  8 imports one after the other   %8.2f s\n' "$row"
  printf '  8 importers at once             %8.2f s   (%sx of one after the other)\n' "$once" "$(ratio "$once" "$row")"
  echo "  batches $(psql "SELECT count(*) FROM $2.batch"), tasks $(psql "SELECT count(*) FROM $2.task") \
(one after the other: $(psql "SELECT count(*) FROM $1.task")), tasks stored twice: \
$(psql "SELECT count(*) FROM (SELECT key FROM $2.task GROUP BY key, start_time HAVING count(*) > 1) d")"
}
echo "eight media into an empty store ($(du -sh "$work/m1/medium" | cut -f1) each):"
eight coldrow coldonce
for s in row once; do "$vexa" import "$work/warm/medium" -o "$(store $s)" >/dev/null 2>&1; done
echo "eight media into a store that holds a batch ($(psql "SELECT count(*) FROM coldonce.record") records in all):"
eight row once
