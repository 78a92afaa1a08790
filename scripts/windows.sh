#!/usr/bin/env bash
# The Windows build: installs what is missing, builds the cross dependencies once
# (scripts/windows_deps.sh, cached in .cache/windows), builds kryQEL1.dll, vexa.exe
# and the test programs with mingw-w64 and runs the tests under Wine through CTest.
#   ARCH        x86_64 (default) or i686
#   BUILD_DIR   build folder (default: build-win, or build-win32 for i686)
#   WINEPREFIX  the Wine prefix the tests run in (default: BUILD_DIR/wine; made again
#               when it was made for other Wine packages: scripts/wine_prefix.sh)
#   LINUX_VEXA  the Linux build's vexa that vexa.exe's quick start is compared with
#               (default: build/vexa, built first when it is missing)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
arch="${ARCH:-x86_64}"
case "$arch" in
  x86_64) default_build="$top/build-win" ;;
  i686) default_build="$top/build-win32" ;;
  *) echo "ARCH must be x86_64 or i686" >&2; exit 2 ;;
esac
build="${BUILD_DIR:-$default_build}"
jobs="$(nproc 2>/dev/null || echo 2)"

"$top/scripts/windows_deps.sh" "$arch"

given_prefix=""
[ -n "${WINEPREFIX:-}" ] && given_prefix=given
export WINEPREFIX="${WINEPREFIX:-$build/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No browser or .NET runtime is wanted in the prefix: skip their install prompts.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine="wine"
[ "$arch" = x86_64 ] && command -v wine64 >/dev/null && wine="wine64"
[ "$arch" = x86_64 ] && [ -x /usr/lib/wine/wine64 ] && ! command -v wine64 >/dev/null && wine="/usr/lib/wine/wine64"
# A prefix of this build's architecture, made under the Wine installed now.
. "$top/scripts/wine_prefix.sh"
wine_prefix_fit "$WINEPREFIX" "$arch" "$wine" $given_prefix

# One Wine server for the whole run, with Wine's own background processes
# (services, explorer, devices) started here with no terminal or pipe of ours:
# otherwise the first test program starts them, they keep its output pipe open
# until the server goes away, and CTest waits minutes for that test. Stopped at
# the end.
wineserver -p
"$wine" wineboot </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k 2>/dev/null || true' EXIT

cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-$arch.cmake" -DCMAKE_BUILD_TYPE=Release -DKRY_BUILD_VEXA=ON >/dev/null
cmake --build "$build" -j "$jobs"
# A test process under Wine now and then crashes on its way out after its test
# passed (seen once in the 32-bit build on two cores); a failed test is run again,
# up to three times in all, and still fails the run if it never passes.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:3

# vexa.exe's quick start through real COM, byte for byte against the Linux build.
linux_vexa="${LINUX_VEXA:-$top/build/vexa}"
if [ ! -x "$linux_vexa" ]; then
  BUILD_DIR="$(dirname "$linux_vexa")" "$top/scripts/build.sh"
fi
WINEPREFIX= "$top/tests/windows/vexa_quickstart.sh" "$build" "$linux_vexa"
