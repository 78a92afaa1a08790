#!/usr/bin/env bash
# kryQEL1.dll as a real COM server under Wine: regsvr32 writes the module's keys
# with the DLL's path, a VBScript client creates the descriptions collection by
# ProgID and walks it with For Each, and regsvr32 /u removes the keys again while
# the host's and the system's keys stay.
#   registration.sh KRYQEL1_DLL WINE
# WINEPREFIX names the prefix (the test changes its registry).
set -euo pipefail
dll="$1"
wine="$2"
export WINEDEBUG="${WINEDEBUG:--all}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
dllw="$(winpath "$(realpath "$dll")")"
fail=0
query() { "$wine" reg query "$1" ${2:+/v "$2"} 2>/dev/null | tr -d '\r' || true; }
# expect KEY VALUE DATA: the value (empty name: the default) holds exactly DATA.
expect() {
  local key="$1" name="$2" data="$3" out
  if [ -z "$name" ]; then out="$("$wine" reg query "$key" /ve 2>/dev/null | tr -d '\r' || true)"
  else out="$(query "$key" "$name")"; fi
  if ! printf '%s\n' "$out" | grep -qF -- "REG_SZ    $data"; then
    # an empty data prints no text after the type
    if ! { [ -z "$data" ] && printf '%s\n' "$out" | grep -qE 'REG_SZ *$'; }; then
      echo "FAIL: $key [${name:-(default)}] should be \"$data\""; printf '%s\n' "$out" | sed 's/^/  got: /'; fail=1
    fi
  fi
}
expect_key() { "$wine" reg query "$1" >/dev/null 2>&1 || { echo "FAIL: key $1 missing"; fail=1; }; }
expect_gone() { if "$wine" reg query "$1" >/dev/null 2>&1; then echo "FAIL: key $1 left behind"; fail=1; fi; }

descriptions='{14915DE8-DF7C-475d-9584-81B7E0318AEA}'
driver='{809BAA7F-6DC7-4d78-BACA-3C86EEB3F1AA}'
libid='{28E52A4E-30ED-418F-8ABA-3B941D888BA7}'
case "$(basename "$wine")" in *64*) platform=win64 ;; *) platform=win32 ;; esac

"$wine" regsvr32 /s "$dllw" || { echo "FAIL: regsvr32 $dllw"; exit 1; }

expect 'HKCR\kryQEL1.QELDescriptions.1' '' 'Harvix III Descriptions'
expect 'HKCR\kryQEL1.QELDescriptions.1\CLSID' '' "$descriptions"
expect 'HKCR\kryQEL1.QELDescriptions' '' 'Harvix III Descriptions'
expect 'HKCR\kryQEL1.QELDescriptions\CLSID' '' "$descriptions"
expect 'HKCR\kryQEL1.QELDescriptions\CurVer' '' 'kryQEL1.QELDescriptions.1'
for clsid in "$descriptions" "$driver"; do
  k="HKCR\\CLSID\\$clsid"
  expect "$k\\InprocServer32" '' "$dllw"
  expect "$k\\InprocServer32" 'ThreadingModel' 'Apartment'
  expect "$k\\TypeLib" '' "$libid"
  expect_key "$k\\Programmable"
done
expect "HKCR\\CLSID\\$descriptions" '' 'Harvix III Descriptions'
expect "HKCR\\CLSID\\$descriptions\\ProgID" '' 'kryQEL1.QELDescriptions.1'
expect "HKCR\\CLSID\\$descriptions\\VersionIndependentProgID" '' 'kryQEL1.QELDescriptions'
expect "HKCR\\CLSID\\$driver" '' 'Harvix III QEL Driver'
expect "HKCR\\CLSID\\$driver\\ProgID" '' 'kryQEL1.kryDriver.1'
expect "HKCR\\CLSID\\$driver\\VersionIndependentProgID" '' 'kryQEL1.kryDriver'
expect 'HKCR\kryQEL1.kryDriver.1' '' 'Harvix III QEL Driver'
expect 'HKCR\kryQEL1.kryDriver.1\CLSID' '' "$driver"
expect 'HKCR\kryQEL1.kryDriver' '' 'Harvix III QEL Driver'
expect 'HKCR\kryQEL1.kryDriver\CLSID' '' "$driver"
expect 'HKCR\kryQEL1.kryDriver\CurVer' '' 'kryQEL1.kryDriver.1'
expect 'HKLM\Software\QELM\Drivers\KRYQEL1' 'ProgID' 'kryQEL1.QELDescriptions'
expect "HKCR\\TypeLib\\$libid\\1.0" '' 'OMT Harvix III QEL 1.0 Type Library'
expect "HKCR\\TypeLib\\$libid\\1.0\\409\\$platform" '' "$dllw"

# A COM client of its own: the script host creates the collection by ProgID and
# enumerates it through its IDispatch (DISPID_NEWENUM) and IEnumVARIANT.
cat > "$scratch/walk.vbs" <<'VBS'
Set descriptions = CreateObject("kryQEL1.QELDescriptions")
n = 0
For Each entry In descriptions
  n = n + 1
Next
WScript.Echo "entries: " & n
VBS
out="$("$wine" cscript //nologo "$(winpath "$scratch/walk.vbs")" 2>&1 | tr -d '\r')" || true
[ "$out" = "entries: 2" ] || { echo "FAIL: VBScript For Each gave: $out"; fail=1; }

"$wine" regsvr32 /s /u "$dllw" || { echo "FAIL: regsvr32 /u $dllw"; exit 1; }
for k in 'HKCR\kryQEL1.QELDescriptions.1' 'HKCR\kryQEL1.QELDescriptions' 'HKCR\kryQEL1.kryDriver.1' \
         'HKCR\kryQEL1.kryDriver' "HKCR\\CLSID\\$descriptions" "HKCR\\CLSID\\$driver" \
         'HKLM\Software\QELM\Drivers\KRYQEL1' "HKCR\\TypeLib\\$libid"; do
  expect_gone "$k"
done
# The host's key stays, also when the module was its only driver.
expect_key 'HKLM\Software\QELM\Drivers'

[ "$fail" -eq 0 ] && echo "registration, VBScript enumeration and unregistration: ok"
exit "$fail"
