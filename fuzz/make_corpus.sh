#!/usr/bin/env bash
# Remakes the committed seed corpora of the fuzz targets (fuzz/fuzz_*/corpus) with
# vexa's own writers: a small generated medium (binary and text), a hand-written text
# datalog with two base times and two jobs, the samples' attribute map and data set,
# job files and a registry store written by vexa. VEXA names the vexa to use (default
# build/vexa). The seeds of the datalog target carry the encoding byte first (0:
# binary, 1: text).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
vexa="${VEXA:-$top/build/vexa}"
[ -x "$vexa" ] || { echo "no vexa at $vexa (build first, or set VEXA)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export KRYQEL_REGISTRY="$work/registry"

# ---- datalogs ----
d="$top/fuzz/fuzz_datalog/corpus"
rm -rf "$d" && mkdir -p "$d"
"$vexa" generate "$work/gen" --files 2 --minutes 0.5 --hz 0.2 --seed 3 >/dev/null
"$vexa" register >/dev/null
"$vexa" config attribute-map "$work/gen/config" >/dev/null
cat > "$work/two-bases.txt" <<'EOF'
0,4294901762,2,1,3
0,4294901761,8903,23400000,0
0,4294901764,1,0,"FARM","",3,0
0,4294901764,50,0,"JOB","",3,0
0,4294901764,100,0,"GPS_LAT","",13,5000
0,4294901764,101,0,"GPS_LON","",13,5000
0,4294901764,110,0,"SPEED","",7,5000
0,4294901764,200,0,"ACC_AREA","",9,0
0,1,"Early Farm"
1000,50,"Job A"
1000,110,100
1000,100,5213.8
1000,101,803.5
2000,110,200
1500,110,150
2000,4294901761,8903,23500000,0
3000,110,300
3000,50,"Job B"
3000,200,10
4000,200,20
4000,110,400
5000,4294901761,8903,23400000,0
6000,110,600
6000,50,"Job A"
7000,110,700
7000,110,701
8000,50,"STOPPED Job A"
9000,110,900
EOF
"$vexa" convert "$work/gen/medium/LOG0001.acf" "$work/gen1.txt" --to text >/dev/null
"$vexa" convert "$work/two-bases.txt" "$work/two-bases.acf" --to binary >/dev/null
seed() { { printf "\\x$1"; cat "$2"; } > "$d/$3"; }
seed 00 "$work/gen/medium/LOG0001.acf" bin-generated-1
seed 00 "$work/gen/medium/LOG0002.acf" bin-generated-2
seed 00 "$work/two-bases.acf" bin-two-bases
seed 01 "$work/gen1.txt" text-generated-1
seed 01 "$work/two-bases.txt" text-two-bases

# ---- XML ----
x="$top/fuzz/fuzz_xml/corpus"
rm -rf "$x" && mkdir -p "$x"
cp "$top/samples/config/a2_attribute_map.xml" "$x/attribute-map.xml"
"$vexa" job-xml "$work/gen/medium/LOG0001.acf" "$work/jobs" >/dev/null
first_job="$(ls "$work/jobs" | head -n 1)"
cp "$work/jobs/$first_job" "$x/job-utf16.xml"
cat > "$x/features.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE job [ <!ENTITY farm "Brookside &amp; Sons"> ]>
<!-- a comment -->
<job name="&farm;" job_status="x&#x9;y&#13;z">
  <ownership><farm name="&#x10000;&#xE9;"/>text <![CDATA[<raw>]]> tail</ownership>
  <?pi data?>
  <actual_data><machine name='M "1"' serial_number="&lt;&gt;"/></actual_data>
</job>
EOF
printf '<?xml version="1.0" encoding="ISO-8859-1"?>\n<attribute_map><attribute client_name="job" log_name="J\xe9" log_type="job_switch"/></attribute_map>\n' > "$x/latin1.xml"
# Names: the ordinal indicators and the micro sign, which expat reads in names in
# UTF-16 and ISO-8859-1 only (refused at load), and names of other scripts that load.
utf16() { printf '\xff\xfe'; printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; }
utf16 '<r tª="1"/>' > "$x/name-ordinal-utf16.xml"
printf '<?xml version="1.0" encoding="ISO-8859-1"?>\n<r t\xaa="1"/>\n' > "$x/name-ordinal-latin1.xml"
printf '<?xml version="1.0" encoding="ISO-8859-1"?>\n<\xb5 \xba="1"/>\n' > "$x/name-micro-latin1.xml"
utf16 "$(printf '<日本 é·="1"><a:e\xcc\x81/></日本>')" > "$x/names-utf16.xml"  # e with a combining acute

# ---- JSON data sets ----
j="$top/fuzz/fuzz_json/corpus"
rm -rf "$j" && mkdir -p "$j"
cp "$top/samples/publish.json" "$j/publish.json"
printf '{}' > "$j/empty.json"
cat > "$j/keys.json" <<'EOF'
{"entries": [{"name": "J\u00e9 \ud83d\ude00", "node": "f1", "ref": null, "selected": true, "owner": "o1"},
             {"name": "unselected", "node": "none", "selected": false}],
 "nodes": [{"key": "f1", "name": "Field", "level": 256, "parent": "farm"},
           {"key": "farm", "name": "Farm \"North\"", "level": 2, "parent": null}],
 "refs": [{"key": "r", "name": "Ref"}],
 "owners": [{"key": "o1", "name": "Owner", "node": "farm", "ref": "r"}, {"key": "o2", "name": "Lonely"}],
 "aliases": [{"key": "o2", "name": "Alias 1.5e3"}]}
EOF

# ---- registry stores ----
r="$top/fuzz/fuzz_registry/corpus"
rm -rf "$r" && mkdir -p "$r"
cp "$KRYQEL_REGISTRY" "$r/registered"
cat > "$r/types" <<'EOF'
KRYQEL REGISTRY 1
# every kind of line
[HKEY_LOCAL_MACHINE\Software\Caf%0025\Key]
@=sz:"default \"quoted\" \\ \n\r\t \u0001 \ud800"
"Path"=expand_sz:"%HOME%/x"
"Count"=dword:0000002A
"Multi"=hex(7):41,00,00,00,00,00
"Empty"=hex(3):
[HKEY_CURRENT_USER\Software\Other]
"é"=sz:""
[HKEY_USERS\.DEFAULT]
EOF
# A key name that holds an escaped '\', which the text form must keep escaped.
printf 'KRYQEL REGISTRY 1\n[HKEY_USERS\\a%%005Cb\\c]\n"v"=sz:"1"\n' > "$r/key-name-backslash"
du -sh "$top"/fuzz/fuzz_*/corpus
