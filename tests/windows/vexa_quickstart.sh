#!/usr/bin/env bash
# The quick start of the Windows build under Wine, against the Linux build:
#   tests/windows/vexa_quickstart.sh BUILD_WIN_DIR LINUX_VEXA
# BUILD_WIN_DIR holds vexa.exe, kryQEL1.dll and QELMLib.tlb side by side; LINUX_VEXA is
# a vexa of the Linux build (its kryQEL1.so beside it).
#
# vexa.exe registers the module with the Windows registry and reaches it through COM
# (ProgID, CoCreateInstance, kryQEL1.dll), as the farm-office application does. Both
# builds run the steps of scripts/demo.sh on samples/ and import a generated medium of
# three files; the CSV, GeoJSON and JOBFILE.hx3 they write must be the same bytes, and
# so must the store once the things that differ by design are left aside: the batch's
# medium path and time and the GeoPackage's time of last change (the store keeps task
# times to the second, so the last bits of the DATE the module makes with the system's
# SystemTimeToVariantTime, which differ between Wine's oleaut32 and the Linux platform
# layer, do not reach it).
# Also run: a medium, configuration and outputs under a folder with non-ASCII
# characters in its name (the wide command line and wide file names), a job file with
# texts in and out of Windows-1252, a failed import (no store left behind), and
# unregistering (the module and the host's type library leave the registry).
#
# Every difference is printed; the exit code is 1 when there was one, 2 for bad usage.
#   WINEPREFIX  a Wine prefix to use (default: a new one, removed at the end)
#   KEEP_WORK   set to 1 to keep the work folder (its path is printed)
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_WIN_DIR LINUX_VEXA" >&2
  exit 2
fi
top="$(cd "$(dirname "$0")/../.." && pwd)"
win_build="$(realpath "$1")"
linux_vexa="$(realpath "$2")"
for f in vexa.exe kryQEL1.dll QELMLib.tlb; do
  [ -f "$win_build/$f" ] || { echo "$0: $win_build/$f: no such file" >&2; exit 2; }
done
[ -x "$linux_vexa" ] || { echo "$0: $linux_vexa: not a program" >&2; exit 2; }

wine=""
for w in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$w" >/dev/null 2>&1; then wine="$w"; break; fi
done
[ -n "$wine" ] || { echo "$0: Wine not found (wine64 or wine)" >&2; exit 2; }

work="$(mktemp -d /tmp/vexa-quickstart.XXXXXX)"
own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$work/wine"
  own_prefix=1
fi
cleanup() {
  if [ "$own_prefix" = 1 ]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# The same conditions on both sides: the module turns log times into local time, and
# Wine takes the zone from TZ as Linux does; Wine's ANSI code page follows the locale
# (C.UTF-8: English, Windows-1252, the Linux platform layer's default).
export TZ="${VEXA_TEST_TZ:-Europe/Berlin}"
export LC_ALL=C.UTF-8
unset KRYQEL_ANSI_CODEPAGE
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export KRYQEL_REGISTRY="$work/linux.reg"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# A path as Windows sees it through Wine's drive Z: (the root of the Unix tree).
winpath() { printf 'Z:%s' "${1//\//\\}"; }
vexa_win() { "$wine" "$win_build/vexa.exe" "$@"; }
# Runs a step: its standard output in $work/step.out; on failure the command and
# what it wrote are printed.
run() {
  "$@" >"$work/step.out" 2>"$work/step.err"
  local code=$?
  if [ "$code" -ne 0 ]; then
    fail "$* (exit $code)"
    sed 's/^/    /' "$work/step.out" "$work/step.err"
    return 1
  fi
}

# Byte-for-byte comparison; the difference is shown as text, or in octal for binary files.
same_file() {
  local what="$1" a="$2" b="$3"
  if [ ! -f "$a" ] || [ ! -f "$b" ]; then
    fail "$what: missing ($( [ -f "$a" ] || echo "$a" ) $( [ -f "$b" ] || echo "$b" ))"
    return 0
  fi
  if cmp -s "$a" "$b"; then
    echo "same: $what"
  elif grep -qI . "$a" && grep -qI . "$b"; then
    fail "$what differs"
    diff -u --label "linux" --label "windows" "$a" "$b" | head -40
  else
    fail "$what differs"
    diff -u --label "linux" --label "windows" <(od -An -c "$a") <(od -An -c "$b") | head -40
  fi
}

# The store as text: every table in full except the batch (its medium path and time),
# the GeoPackage's contents (the time of their last change, the import's) and the layer
# styles (the time they were written).
store_text() {
  sqlite3 -bail "$1" .dump | grep -v -e '^INSERT INTO batch ' -e '^INSERT INTO gpkg_contents ' \
    -e '^INSERT INTO layer_styles ' &&
    sqlite3 -bail "$1" "SELECT id, module_version, task_count, record_count FROM batch ORDER BY id;
                        SELECT table_name, data_type, identifier, description, min_x, min_y, max_x, max_y, srs_id
                        FROM gpkg_contents ORDER BY table_name;
                        SELECT id, f_table_name, f_geometry_column, styleName, styleQML, useAsDefault, description
                        FROM layer_styles ORDER BY id;"
}
same_store() {
  if ! command -v sqlite3 >/dev/null 2>&1; then
    echo "note: sqlite3 not found, the stores of $1 are not compared"
    return 0
  fi
  if ! store_text "$2" >"$work/store-linux.txt" 2>&1 || ! store_text "$3" >"$work/store-windows.txt" 2>&1; then
    fail "$1: cannot read the stores"
    cat "$work/store-linux.txt" "$work/store-windows.txt" | sed 's/^/    /' | head -20
    return 0
  fi
  same_file "$1" "$work/store-linux.txt" "$work/store-windows.txt"
}

linux="$work/linux"
windows="$work/windows"
mkdir -p "$linux" "$windows"

echo "== samples: scripts/demo.sh with $linux_vexa"
run env VEXA="$linux_vexa" OUT_DIR="$linux" bash "$top/scripts/demo.sh"
run "$linux_vexa" scan "$top/samples/medium" --format csv && cp "$work/step.out" "$linux/scan.csv"
run "$linux_vexa" jobfile "$linux/JOBFILE.hx3" --json && cp "$work/step.out" "$linux/jobfile.json"

echo "== samples: the same steps with $win_build/vexa.exe under $wine"
samples_win="$(winpath "$top/samples")"
windows_win="$(winpath "$windows")"
run vexa_win register
run vexa_win config attribute-map "$samples_win\\config"
run vexa_win config && grep -q "not registered" "$work/step.out" && fail "vexa config after register: $(cat "$work/step.out")"
run vexa_win scan "$samples_win\\medium" --format csv && cp "$work/step.out" "$windows/scan.csv"
run vexa_win import "$samples_win\\medium" -o "$windows_win\\store.gpkg" --csv "$windows_win\\records.csv" \
  --geojson "$windows_win\\records.geojson"
run vexa_win publish "$samples_win\\publish.json" --to "$windows_win"
run vexa_win jobfile "$windows_win\\JOBFILE.hx3" --json && cp "$work/step.out" "$windows/jobfile.json"

same_file "samples records.csv" "$linux/records.csv" "$windows/records.csv"
same_file "samples records.geojson" "$linux/records.geojson" "$windows/records.geojson"
same_file "samples JOBFILE.hx3" "$linux/JOBFILE.hx3" "$windows/JOBFILE.hx3"
same_file "samples jobfile --json" "$linux/jobfile.json" "$windows/jobfile.json"
same_store "samples store.gpkg" "$linux/store.gpkg" "$windows/store.gpkg"
# The task list names each task's datalog by its path: the same once the Windows path
# is written the Unix way.
if [ -f "$windows/scan.csv" ]; then
  sed -e 's#Z:\\#/#g' -e 's#\\#/#g' "$windows/scan.csv" >"$windows/scan-unix.csv"
  same_file "samples scan --format csv (paths as Unix paths)" "$linux/scan.csv" "$windows/scan-unix.csv"
fi

echo "== a generated medium of three files"
gen="$work/gen"
mkdir -p "$linux/gen" "$windows/gen"
run "$linux_vexa" generate "$gen" --files 3 --minutes 5
run "$linux_vexa" config attribute-map "$gen/config"
run "$linux_vexa" import "$gen/medium" -o "$linux/gen/store.gpkg" --csv "$linux/gen/records.csv" \
  --geojson "$linux/gen/records.geojson"
run vexa_win config attribute-map "$(winpath "$gen/config")"
run vexa_win import "$(winpath "$gen/medium")" -o "$windows_win\\gen\\store.gpkg" \
  --csv "$windows_win\\gen\\records.csv" --geojson "$windows_win\\gen\\records.geojson"
same_file "generated records.csv" "$linux/gen/records.csv" "$windows/gen/records.csv"
same_file "generated records.geojson" "$linux/gen/records.geojson" "$windows/gen/records.geojson"
same_store "generated store.gpkg" "$linux/gen/store.gpkg" "$windows/gen/store.gpkg"
# vexa.exe generates the same medium.
run vexa_win generate "$(winpath "$work/gen-windows")" --files 3 --minutes 5
for f in medium/LOG0001.acf medium/LOG0002.acf medium/LOG0003.acf config/a2_attribute_map.xml; do
  same_file "generate $f" "$gen/$f" "$work/gen-windows/$f"
done

echo "== a folder named with characters outside ASCII"
odd="$work/Äcker Süd Ω"
mkdir -p "$odd"
cp -r "$top/samples/medium" "$top/samples/config" "$odd/"
odd_win="$(winpath "$odd")"
run vexa_win config attribute-map "$odd_win\\config"
run vexa_win import "$odd_win\\medium" -o "$odd_win\\störe.gpkg" --csv "$odd_win\\récords.csv" \
  --geojson "$odd_win\\récords.geojson"
same_file "records.csv from a non-ASCII folder" "$linux/records.csv" "$odd/récords.csv"
same_file "records.geojson from a non-ASCII folder" "$linux/records.geojson" "$odd/récords.geojson"

echo "== a job file with texts in and out of Windows-1252"
cat >"$work/publish-texts.json" <<'EOF'
{
  "nodes": [
    {"key": "farm", "name": "Hof Müller €", "level": 128, "parent": null},
    {"key": "field", "name": "Œsterfeld Süd", "level": 64, "parent": "farm"}
  ],
  "refs": [{"key": "ref", "name": "Dünger «27»"}],
  "entries": [
    {"name": "Düngen Süd", "node": "field", "ref": "ref", "selected": true, "owner": "op"},
    {"name": "Поле ☃", "node": "field", "ref": "ref", "selected": true, "owner": "op"}
  ],
  "owners": [{"key": "op", "name": "Jürgen", "node": "farm", "ref": "ref"}],
  "aliases": []
}
EOF
mkdir -p "$linux/texts" "$windows/texts"
run "$linux_vexa" publish "$work/publish-texts.json" --to "$linux/texts"
run vexa_win publish "$(winpath "$work/publish-texts.json")" --to "$windows_win\\texts"
same_file "JOBFILE.hx3 with non-ASCII texts" "$linux/texts/JOBFILE.hx3" "$windows/texts/JOBFILE.hx3"

echo "== what goes wrong, in words: a damaged datalog, a job name too long for a task, a broken attribute map"
# Each command's stderr and exit code, on both sides; the Windows paths written the Unix way.
said_both() {
  local what="$1"
  shift
  "$linux_vexa" "$@" >/dev/null 2>"$linux/said-$what.txt"
  echo "exit $?" >>"$linux/said-$what.txt"
  local args=() a
  for a in "$@"; do
    case "$a" in /*) args+=("$(winpath "$a")") ;; *) args+=("$a") ;; esac
  done
  vexa_win "${args[@]}" >/dev/null 2>"$work/said-win.txt"
  local code=$?
  sed -e 's#Z:\\#/#g' -e 's#\\#/#g' -e 's#\r$##' "$work/said-win.txt" >"$windows/said-$what.txt"
  echo "exit $code" >>"$windows/said-$what.txt"
  same_file "stderr of $what" "$linux/said-$what.txt" "$windows/said-$what.txt"
}
said="$work/said"
mkdir -p "$said/medium" "$said/long" "$said/badmap"
cp "$top/samples/medium/LOG0001.acf" "$top/samples/medium/LOG0002.acf" "$said/medium/"
# 37 bytes of damage inside the first datalog: the module resyncs once there.
head -c 37 /dev/zero | tr '\0' '\377' | dd of="$said/medium/LOG0001.acf" bs=1 seek=100000 conv=notrunc status=none
run "$linux_vexa" generate "$said/gen" --files 3 --minutes 1
run "$linux_vexa" convert "$said/gen/medium/LOG0002.acf" "$said/two.txt" --to text
sed -i -E 's/^([0-9]+,50,)"(Spray [A-Za-z]+)"$/\1"\2 with a name well over fifty characters long"/' "$said/two.txt"
cp "$said/gen/medium/LOG0001.acf" "$said/gen/medium/LOG0003.acf" "$said/long/"
run "$linux_vexa" convert "$said/two.txt" "$said/long/LOG0002.acf" --to binary
printf '<attribute_map>\n  <attribute client_name="a" & />\n</attribute_map>\n' >"$said/badmap/a2_attribute_map.xml"
run "$linux_vexa" config attribute-map "$top/samples/config"
run vexa_win config attribute-map "$samples_win\\config"
said_both damaged-scan scan "$said/medium"
said_both damaged-import-quiet -q import "$said/medium" -o "$said/damaged-$RANDOM.gpkg"
run "$linux_vexa" config attribute-map "$said/gen/config"
run vexa_win config attribute-map "$(winpath "$said/gen/config")"
said_both long-scan scan "$said/long"
said_both long-scan-keep-going scan "$said/long" --keep-going
run "$linux_vexa" config attribute-map "$said/badmap"
run vexa_win config attribute-map "$(winpath "$said/badmap")"
said_both badmap-scan scan "$said/medium"
grep -q "warning: $said/medium/LOG0001.acf: We are resyncing" "$windows/said-damaged-scan.txt" ||
  fail "vexa.exe scan of a damaged datalog: no resync warning about it: $(cat "$windows/said-damaged-scan.txt")"
grep -q "line 2, column 30: not well-formed" "$windows/said-badmap-scan.txt" ||
  fail "vexa.exe scan with a broken attribute map: $(cat "$windows/said-badmap-scan.txt")"

echo "== a failed import leaves no store"
before=$failures
mkdir -p "$windows/failed/records.csv"  # a folder where the CSV would go: it cannot be written
if vexa_win import "$samples_win\\medium" -o "$windows_win\\failed\\store.gpkg" \
  --csv "$windows_win\\failed\\records.csv" >/dev/null 2>&1; then
  fail "import with an unwritable CSV succeeded"
fi
[ ! -e "$windows/failed/store.gpkg" ] || fail "a failed import left $windows/failed/store.gpkg"
[ "$(ls -A "$windows/failed")" = records.csv ] || fail "a failed import left $(ls -A "$windows/failed" | tr '\n' ' ')"
[ -z "$(ls -A "$windows/failed/records.csv")" ] || fail "a failed import wrote into $windows/failed/records.csv"
[ "$failures" -eq "$before" ] && echo "checked: failed import"

echo "== unregistering"
# The library's identifier: the uuid in the attributes before "library".
libid="$(awk '/uuid\(/ { u = $0 } /^library / { print u; exit }' "$top/host/qelm.idl" | sed 's/.*uuid(\([^)]*\)).*/\1/')"
before=$failures
run "$wine" reg query "HKCR\\TypeLib\\{$libid}"  # registered along with the module
run vexa_win register --unregister
run vexa_win config
grep -q "(not registered)" "$work/step.out" || fail "vexa config after unregistering: $(cat "$work/step.out")"
if "$wine" reg query "HKCR\\TypeLib\\{$libid}" >/dev/null 2>&1; then
  fail "the host's type library {$libid} is still registered"
fi
[ "$failures" -eq "$before" ] && echo "checked: unregistering"

if [ "$failures" -ne 0 ]; then
  echo "$failures difference(s)"
  exit 1
fi
echo "all the same"
