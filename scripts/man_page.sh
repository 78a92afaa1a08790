#!/usr/bin/env bash
# Writes the manual page vexa(1) from vexa's own help texts: help2man makes NAME,
# SYNOPSIS, DESCRIPTION and OPTIONS (the common options) from vexa --help and --version,
# each command's --help becomes its part of COMMANDS, and EXIT STATUS, ENVIRONMENT,
# FILES and EXAMPLES tell what the help texts leave out.
#   man_page.sh VEXA OUT [LIBDIR DATADIR]
# LIBDIR and DATADIR are the installation's folders under its prefix (lib, share).
set -euo pipefail
vexa="$1"
out="$2"
libdir="${3:-lib}"
datadir="${4:-share}"
include="$(mktemp)"
trap 'rm -f "$include"' EXIT

# roff: a backslash is \e and a hyphen \-; a line that starts with a dot or a quote is
# shielded by \& (after the layout is read, see below).
escape() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g'; }
# A command's help, as the help layout has it (a synopsis, a paragraph, "Options:" with
# one option a line and its text in a column, then "Common options:", which OPTIONS tells
# once), as roff. @B@, @I@ and @R@ stand for the font changes until the end.
command_roff() {
  escape | awk '
    function text(s) {
      sub(/^ +/, "", s)
      if (s ~ /^[.'\'']/) s = "\\&" s
      print s
    }
    # "vexa import MEDIUM [OPTIONS]": the command in bold, its arguments in italics.
    function synopsis(s,   n, w, i, line) {
      n = split(s, w, " ")
      line = "@B@" w[1] " " w[2] "@R@"
      for (i = 3; i <= n; ++i) {
        if (w[i] ~ /^[A-Z]/ || w[i] ~ /^\[[A-Z]/) gsub(/[A-Z][A-Z0-9_]*(\.[a-z0-9]+)?/, "@I@&@R@", w[i])
        line = line " " w[i]
      }
      print line
    }
    # "\-o, \-\-output STORE.gpkg": the options in bold, the value in italics.
    function tag(s,   n, p, nv, v, line) {
      n = split(s, p, ", ")
      line = (n > 1) ? "@B@" p[1] "@R@, " : ""
      nv = split(p[n], v, " ")
      line = line "@B@" v[1] "@R@"
      if (nv > 1) line = line " @I@" v[2] "@R@"
      print ".TP"
      print line
    }
    BEGIN { state = "synopsis" }
    /^Common options:/ { exit }
    state == "synopsis" && /^Usage: / { sub(/^Usage: /, ""); synopsis($0); next }
    state == "synopsis" && /^  or:  / { sub(/^  or:  /, ""); print ".br"; synopsis($0); next }
    state == "synopsis" && /^$/ { state = "about"; print ".PP"; next }
    state == "about" && /^Options:$/ { state = "options"; next }
    state == "about" && /^$/ { next }
    state == "about" { text($0); next }
    state == "options" && /^  (    )?\\-/ {
      line = $0
      sub(/^ +/, "", line)
      at = index(line, "  ")
      if (at == 0) { tag(line); next }
      tag(substr(line, 1, at - 1))
      text(substr(line, at))
      next
    }
    state == "options" && /^ +[^ ]/ { text($0); next }
  '
}

{
  # COMMANDS follows DESCRIPTION, before the common options.
  echo "[>DESCRIPTION]"
  echo ".SH COMMANDS"
  for command in $("$vexa" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\)\( .*\)\{0,1\}$/\1/p'); do
    echo ".SS $command"
    "$vexa" "$command" --help | command_roff
  done
  echo "[EXIT STATUS]"
  echo ".TP"
  echo ".B 0"
  echo "Done (for vexa check: the store is sound)."
  echo ".TP"
  echo ".B 1"
  echo "A failure: a file that cannot be read or written, a store that is none or is damaged, an error"
  echo "of the module; vexa check found problems; scan or import with \\-\\-keep\\-going left a datalog out."
  echo "The message on stderr names the file or argument and the reason."
  echo ".TP"
  echo ".B 2"
  echo "Bad usage: an unknown command or option, a missing or malformed argument; nothing was done."
  echo ".TP"
  echo ".B 128 + N"
  echo "Signal N stopped vexa: 130 for Ctrl\\-C (SIGINT), 143 for SIGTERM, 129 for SIGHUP."
  echo "A stopped import or forget leaves the store as it was, and an import its outputs."
  echo "[ENVIRONMENT]"
  echo ".TP"
  echo ".B KRYQEL_REGISTRY"
  echo "The registry store, the file that holds the module's registration, ConfigurationPath and the"
  echo "language (default: \\fI\$XDG_DATA_HOME/kryqel/registry\\fR, else \\fI~/.local/share/kryqel/registry\\fR)."
  echo ".TP"
  echo ".B TZ"
  echo "The computer's time zone. The console's clock keeps local time: vexa import takes the zone's"
  echo "offset from universal time off every time it stores and exports, and keeps it in the store as"
  echo "the task's time_zone_hours (the report shows local time with it); vexa scan's StartTimeUTC and"
  echo "EndTimeUTC are shifted alike. The offset is the one in force when vexa runs (daylight saving"
  echo "time included), as the module takes it, not the one of the day the task was recorded."
  echo "TZ=UTC takes the console's clock for universal time."
  echo ".TP"
  echo ".B KRYQEL_ANSI_CODEPAGE"
  echo "The code page of the console job file's texts, an iconv name (default: WINDOWS\\-1252)."
  echo ".TP"
  echo ".B TMPDIR"
  echo "Where the CSV rows of an import to a pipe wait until its last task is in (default: \\fI/tmp\\fR)."
  echo "[FILES]"
  echo ".TP"
  echo ".I \$XDG_DATA_HOME/kryqel/registry"
  echo "The registry store (\\fI~/.local/share/kryqel/registry\\fR without XDG_DATA_HOME;"
  echo "KRYQEL_REGISTRY names another)."
  echo ".TP"
  echo ".I PREFIX/$libdir/kryqel/kryQEL1.so" | escape
  echo "The installed module, which vexa register registers (a kryQEL1.so beside vexa comes first)"
  echo "and an installed vexa registers on its first scan, import or publish. Its language files,"
  echo "\\fIkryQEL1.TAG.so\\fR, lie beside it. PREFIX is the folder vexa is installed under"
  echo "(\\fIPREFIX/bin/vexa\\fR)."
  echo ".TP"
  echo ".I PREFIX/$datadir/kryqel/config/a2_attribute_map.xml" | escape
  echo "The bundled attribute map (the console's decoder configuration): an installed vexa sets"
  echo "ConfigurationPath to its folder while none is configured."
  echo ".TP"
  echo ".I vexa.gpkg"
  echo "The store vexa import writes without \\-o, in the current folder: a GeoPackage, which GDAL"
  echo "and QGIS open as it is."
  echo "[EXAMPLES]"
  example() {
    echo ".PP"
    echo "$1" | escape
    shift
    echo ".PP"
    echo ".RS"
    echo ".nf"
    for line in "$@"; do echo "$line" | escape; done
    echo ".fi"
    echo ".RE"
  }
  example "Register the module and name the decoder configuration (an installed vexa needs neither):" \
    "vexa register" "vexa config attribute-map samples/config"
  example "List the tasks of a medium:" "vexa scan /media/usb/LOGS"
  example "Import them into a store, writing the records of this import as CSV too:" \
    "vexa import /media/usb/LOGS -o farm.gpkg --csv records.csv"
  example "Import one task only, replacing an existing GeoJSON file:" \
    "vexa import /media/usb/LOGS -o farm.gpkg \\" \
    "    --task 'T17_LOG0001_Spray Am Bach' --geojson task.geojson -O"
  example "The imports the store holds, and its report as one HTML page:" \
    "vexa batches farm.gpkg" "vexa report farm.gpkg -o report.html"
  example "The records of batch 2 again, as GeoJSON; then batch 2 taken out of the store:" \
    "vexa export farm.gpkg --batch 2 --geojson batch2.geojson" "vexa forget farm.gpkg --batch 2"
  example "The store in another format, through GDAL:" "ogr2ogr -f 'ESRI Shapefile' shp farm.gpkg record"
} | sed -e 's/@B@/\\fB/g' -e 's/@I@/\\fI/g' -e 's/@R@/\\fR/g' >"$include"

help2man --no-info --section 1 --name "reads console media through the kryQEL1 module" \
  --version-string "$("$vexa" --version | sed -n 1p)" --include "$include" --output "$out" "$vexa"
