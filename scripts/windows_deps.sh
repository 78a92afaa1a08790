#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build, cross-compiled with
# mingw-w64 and static, into a prefix that cmake/mingw-ARCH.cmake points at:
#   scripts/windows_deps.sh x86_64|i686
# Result: ${KRY_WIN_CACHE:-<repo>/.cache/windows}/ARCH-w64-mingw32/{include,lib}
#   libexpatw.a   expat from Debian's source package, XML_Char = wchar_t (16 bits);
#                 users define XML_STATIC and XML_UNICODE (+ XML_UNICODE_WCHAR_T)
#   libsqlite3.a  SQLite from Debian's source package (amalgamation, threadsafe)
#   libgtest.a, libgtest_main.a, libgmock*.a  from Debian's googletest sources
#   libgeos_c.a, libgeos.a  GEOS from Debian's source package (static, its CMake
#                 package in lib/cmake/GEOS)
# Each library is built once: a stamp under lib/.stamps marks it done, and a
# second run only checks the installed packages. Installs what is missing
# (compilers, Wine, build tools) with apt-get, through sudo when not root.
#   KRY_WIN_CACHE  cache folder (default: <repo>/.cache/windows)
#   WINEPREFIX     Wine prefix for the smoke run (default: <cache>/wine-ARCH, a
#                  prefix of its own per ARCH, made again when the Wine packages
#                  it was made under change: scripts/wine_prefix.sh)
set -euo pipefail

arch="${1:-}"
case "$arch" in
  x86_64|i686) ;;
  *) echo "usage: $0 x86_64|i686" >&2; exit 2 ;;
esac
triplet="$arch-w64-mingw32"
top="$(cd "$(dirname "$0")/.." && pwd)"
. "$top/scripts/wine_prefix.sh"
cache="$(realpath -m "${KRY_WIN_CACHE:-$top/.cache/windows}")"
prefix="$cache/$triplet"
src="$cache/src"
work="$cache/build/$triplet"
stamps="$prefix/lib/.stamps"
toolchain="$top/cmake/mingw-$arch.cmake"
jobs="$(nproc 2>/dev/null || echo 2)"

# Bump a recipe's number when its build changes: the library is then rebuilt.
expat_recipe="expat-1"
sqlite_recipe="sqlite3-1"
gtest_recipe="googletest-1"
geos_recipe="geos-1"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

log() { echo "windows_deps[$arch]: $*" >&2; }

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

apt_updated=0
apt_update() {
  [ "$apt_updated" -eq 1 ] && return 0
  $sudo apt-get update -q >&2 || true
  apt_updated=1
}

install_missing() {
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  apt_update
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

packages=(cmake make gcc tcl8.6 dpkg-dev xz-utils googletest mingw-w64-tools libwine-dev sqlite3
  "gcc-mingw-w64-${arch//_/-}-posix" "g++-mingw-w64-${arch//_/-}-posix" wine)
if [ "$arch" = x86_64 ]; then
  packages+=(wine64)
else
  # The 32-bit Wine comes from Debian's i386 architecture (multiarch).
  if [ "$(dpkg --print-architecture)" = amd64 ] && ! installed wine32:i386; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      log "adding the i386 architecture for wine32"
      $sudo dpkg --add-architecture i386
      apt_updated=0
    fi
  fi
  [ "$(dpkg --print-architecture)" = amd64 ] && packages+=(wine32:i386)
fi
install_missing "${packages[@]}"

stamp_ok() { [ -f "$stamps/$1" ] && [ "$(cat "$stamps/$1")" = "$2" ]; }

if stamp_ok expat "$expat_recipe" && stamp_ok sqlite3 "$sqlite_recipe" &&
   stamp_ok googletest "$gtest_recipe" && stamp_ok geos "$geos_recipe"; then
  exit 0
fi

mkdir -p "$cache" "$src" "$work" "$stamps"
# One run at a time per cache: the source trees are shared between ARCHs.
exec 9>"$cache/.lock"
flock 9

# apt-get source needs a deb-src entry. When there is none, one is added beside
# the deb entries of Debian's own archives, with the same suites and keys.
ensure_deb_src() {
  local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  if grep -Eqs '^[[:space:]]*deb-src[[:space:]]|^Types:.*deb-src' "${lists[@]}"; then
    return 0
  fi
  log "adding deb-src entries (/etc/apt/sources.list.d/kryqel-src.*)"
  local f tmp
  tmp="$(mktemp)"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Stanzas of type deb whose URIs are a Debian archive, retyped as deb-src.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*\/debian(-security)?\/?([ \n]|$)/ {
           gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >>"$tmp"
  done
  if [ -s "$tmp" ]; then
    $sudo install -m 644 "$tmp" /etc/apt/sources.list.d/kryqel-src.sources
  fi
  : >"$tmp"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" |
      grep -E '[[:space:]][a-z]+://[^[:space:]]*/debian(-security)?/?[[:space:]]' >>"$tmp" || true
  done
  if [ -s "$tmp" ]; then
    $sudo install -m 644 "$tmp" /etc/apt/sources.list.d/kryqel-src.list
  fi
  rm -f "$tmp"
  apt_updated=0
  apt_update
}

# Unpacks Debian's source package $1 (patches applied) into $src/$1 and prints
# the tree's path. A mirror may list a version whose files it lacks: older
# versions are tried in turn.
fetch_source() {
  local pkg="$1" dir="$src/$1" tree versions v
  if [ -f "$dir/.done" ]; then
    cat "$dir/.done"
    return 0
  fi
  ensure_deb_src
  versions="$(apt-cache showsrc --only-source "$pkg" 2>/dev/null | awk '/^Version:/ { print $2 }')"
  if [ -z "$versions" ]; then
    apt_update
    versions="$(apt-cache showsrc --only-source "$pkg" 2>/dev/null | awk '/^Version:/ { print $2 }')"
  fi
  [ -n "$versions" ] || { log "no source package $pkg in the apt lists"; return 1; }
  versions="$(printf '%s\n' $versions | sort -u | sort -r -V)"
  for v in $versions; do
    rm -rf "$dir"
    mkdir -p "$dir"
    log "fetching source $pkg $v"
    if (cd "$dir" && apt-get source -q "$pkg=$v" >"$dir/fetch.log" 2>&1); then
      tree="$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
      if [ -n "$tree" ]; then
        echo "$tree" >"$dir/.done"
        echo "$tree"
        return 0
      fi
    fi
    log "source $pkg $v could not be fetched: $(grep -m1 '^E:' "$dir/fetch.log" || true)"
  done
  return 1
}

build_expat() {
  local tree b
  tree="$(fetch_source expat)/expat"
  # Debian's patches test '#if XML_DTD == 1'; the autotools header defines the
  # features as 1, the CMake template only defines them: give them the value.
  sed -i -E 's/^#cmakedefine (XML_DTD|XML_NS)$/#cmakedefine \1 1/' "$tree/expat_config.h.cmake"
  b="$work/expat"
  rm -rf "$b"
  log "building expat (wchar_t)"
  cmake -S "$tree" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKRY_WIN_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DEXPAT_CHAR_TYPE=wchar_t -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
    -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
    -DEXPAT_BUILD_PKGCONFIG=ON >"$b.log" 2>&1 || { tail -n 30 "$b.log" >&2; return 1; }
  if ! grep -q '^#define XML_DTD 1$' "$b/expat_config.h"; then
    log "expat_config.h does not define XML_DTD as 1"
    return 1
  fi
  { cmake --build "$b" -j "$jobs" && cmake --install "$b"; } >>"$b.log" 2>&1 ||
    { tail -n 30 "$b.log" >&2; return 1; }
  # The exported target carries the defines the static wide library needs.
  local cfg
  cfg="$(ls "$prefix"/lib/cmake/expat-*/expat-config.cmake)"
  sed -i 's/^check_required_components(expat)$/set_property(TARGET expat::expat APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC XML_UNICODE XML_UNICODE_WCHAR_T)\n&/' "$cfg"
  grep -q XML_UNICODE_WCHAR_T "$cfg" || { log "could not extend $cfg"; return 1; }
  [ -f "$prefix/lib/libexpatw.a" ] || { log "libexpatw.a missing after install"; return 1; }
  echo "$expat_recipe" >"$stamps/expat"
}

# The amalgamation is the same for every target: it is made once with the
# build machine's compiler and tclsh, then compiled per ARCH.
sqlite_amalgamation() {
  local tree a="$src/sqlite3-amalgamation"
  if [ -f "$a/.done" ]; then echo "$a"; return 0; fi
  tree="$(fetch_source sqlite3)"
  rm -rf "$a"
  mkdir -p "$a/build"
  log "making the SQLite amalgamation"
  (cd "$a/build" && "$tree/configure" --disable-tcl --disable-readline TCLSH_CMD=tclsh8.6 \
      >"$a/build.log" 2>&1 && make -j "$jobs" sqlite3.c sqlite3.h sqlite3ext.h >>"$a/build.log" 2>&1) ||
    { tail -n 30 "$a/build.log" >&2; return 1; }
  cp "$a/build/sqlite3.c" "$a/build/sqlite3.h" "$a/build/sqlite3ext.h" "$a/"
  rm -rf "$a/build"
  touch "$a/.done"
  echo "$a"
}

build_sqlite() {
  local a b="$work/sqlite3"
  a="$(sqlite_amalgamation)"
  rm -rf "$b"
  mkdir -p "$b"
  log "building SQLite"
  # The feature set of Debian's libsqlite3.
  "$triplet-gcc-posix" -c -O2 -fno-strict-aliasing \
    -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA \
    -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_FTS4 -DSQLITE_ENABLE_FTS5 \
    -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1 -DSQLITE_ENABLE_UNLOCK_NOTIFY \
    -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_ALLOW_ROWID_IN_VIEW \
    -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_LOAD_EXTENSION -DSQLITE_ENABLE_JSON1 \
    -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS3_TOKENIZER=1 \
    -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK \
    -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000 \
    -I"$a" "$a/sqlite3.c" -o "$b/sqlite3.o"
  mkdir -p "$prefix/include" "$prefix/lib"
  rm -f "$prefix/lib/libsqlite3.a"
  "$triplet-ar" rcs "$prefix/lib/libsqlite3.a" "$b/sqlite3.o"
  cp "$a/sqlite3.h" "$a/sqlite3ext.h" "$prefix/include/"
  echo "$sqlite_recipe" >"$stamps/sqlite3"
}

build_gtest() {
  local b="$work/googletest"
  rm -rf "$b"
  log "building GoogleTest"
  # Win32 threads inside GoogleTest, as on any Windows build of it.
  cmake -S /usr/src/googletest -B "$b" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKRY_WIN_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON >"$b.log" 2>&1 &&
  cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 &&
  cmake --install "$b" >>"$b.log" 2>&1 || { tail -n 30 "$b.log" >&2; return 1; }
  echo "$gtest_recipe" >"$stamps/googletest"
}

build_geos() {
  local tree b="$work/geos"
  tree="$(fetch_source geos)"
  rm -rf "$b"
  log "building GEOS"
  # The library alone, static: no tests, benchmarks, documentation or command-line tool.
  cmake -S "$tree" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKRY_WIN_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF -DBUILD_DOCUMENTATION=OFF -DBUILD_GEOSOP=OFF \
    -DBUILD_ASTYLE=OFF >"$b.log" 2>&1 &&
  cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 &&
  cmake --install "$b" >>"$b.log" 2>&1 || { tail -n 30 "$b.log" >&2; return 1; }
  [ -f "$prefix/lib/libgeos_c.a" ] || { log "libgeos_c.a missing after install"; return 1; }
  echo "$geos_recipe" >"$stamps/geos"
}

# Links a program against all three and, when Wine is there, runs it.
smoke() {
  local s="$work/smoke"
  rm -rf "$s"
  mkdir -p "$s"
  cat >"$s/smoke.cpp" <<'EOF'
#include <expat.h>
#include <sqlite3.h>
#include <gtest/gtest.h>
#include <cwchar>

TEST(Deps, ExpatWide) {
  XML_Parser p = XML_ParserCreate(nullptr);
  const XML_Char* name = nullptr;
  XML_SetUserData(p, &name);
  XML_SetStartElementHandler(p, [](void* d, const XML_Char*, const XML_Char** atts) {
    *static_cast<const XML_Char**>(d) = atts[0] ? _wcsdup(atts[0]) : nullptr;
  });
  ASSERT_EQ(XML_Parse(p, "<a x='1'/>", 10, 1), XML_STATUS_OK);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::wcscmp(name, L"x"), 0);
  free(const_cast<XML_Char*>(name));
  XML_ParserFree(p);
}

TEST(Deps, Sqlite) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT 1", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(db);
}
EOF
  "$triplet-g++-posix" -std=c++17 -DXML_STATIC -DXML_UNICODE -DXML_UNICODE_WCHAR_T \
    -I"$prefix/include" "$s/smoke.cpp" -o "$s/smoke.exe" -L"$prefix/lib" \
    -lgtest_main -lgtest -lexpatw -lsqlite3 -static
  local wine=""
  if [ "$arch" = x86_64 ]; then
    wine="$(command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || command -v wine || true)"
  elif installed wine32:i386; then
    wine="$(command -v wine || true)"
  fi
  if [ -z "$wine" ]; then
    log "smoke test linked; no Wine to run it"
    return 0
  fi
  local wprefix="${WINEPREFIX:-$cache/wine-$arch}" given=""
  [ -n "${WINEPREFIX:-}" ] && given=given
  wine_prefix_fit "$wprefix" "$arch" "$wine" $given
  log "running the smoke test under $wine"
  WINEPREFIX="$wprefix" WINEDEBUG=-all "$wine" "$s/smoke.exe" >"$s/run.log" 2>&1 ||
    { cat "$s/run.log" >&2; return 1; }
  grep -q '^\[  PASSED  \]' "$s/run.log" || { cat "$s/run.log" >&2; return 1; }
}

# Sources first, one apt-get at a time; then SQLite's one long compile runs
# beside the other two builds.
if ! stamp_ok expat "$expat_recipe"; then fetch_source expat >/dev/null; fi
if ! stamp_ok geos "$geos_recipe"; then fetch_source geos >/dev/null; fi
sqlite_pid=""
trap '[ -z "$sqlite_pid" ] || kill "$sqlite_pid" 2>/dev/null || true' EXIT
if ! stamp_ok sqlite3 "$sqlite_recipe"; then
  sqlite_amalgamation >/dev/null
  build_sqlite &
  sqlite_pid=$!
fi
if ! stamp_ok expat "$expat_recipe"; then build_expat; fi
if ! stamp_ok googletest "$gtest_recipe"; then build_gtest; fi
if ! stamp_ok geos "$geos_recipe"; then build_geos; fi
if [ -n "$sqlite_pid" ]; then
  wait "$sqlite_pid" || { sqlite_pid=""; log "SQLite build failed"; exit 1; }
  sqlite_pid=""
fi
smoke
log "done: $prefix"
