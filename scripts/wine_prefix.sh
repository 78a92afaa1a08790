#!/usr/bin/env bash
# Sourced by the Windows scripts: makes a Wine prefix fit for one architecture and
# the Wine packages installed now.
#   wine_prefix_fit PREFIX ARCH WINE [given]
# A prefix is made by the Wine that first boots it, for the architectures that Wine
# had then: one made before Wine's 32-bit part was installed has no 32-bit system
# folder, and 32-bit programs cannot start in it ("could not load kernel32.dll").
# So each prefix records what it was made for (the architecture, every installed
# Wine package and its version) in .kry-fit, and one that was made for anything
# else is removed and made again. A prefix the user named ("given") that has no
# such record is not ours: it is used as it stands and never removed.

# What a prefix made now for ARCH would be made for.
wine_prefix_fingerprint() {
  local arch="$1"
  echo "arch $arch"
  dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n' 'wine*' 'libwine*' 2>/dev/null |
    awk '$1 == "ii" { print $2, $3 }' | sort
}

wine_prefix_fit() {
  local prefix="$1" arch="$2" wine="$3" given="${4:-}" want
  want="$(wine_prefix_fingerprint "$arch")"
  if [ -f "$prefix/system.reg" ] && [ -f "$prefix/.kry-fit" ] && [ "$(cat "$prefix/.kry-fit")" = "$want" ]; then
    return 0
  fi
  if [ "$given" = given ] && [ -f "$prefix/system.reg" ] && [ ! -f "$prefix/.kry-fit" ]; then
    return 0
  fi
  if [ -e "$prefix" ]; then
    echo "wine prefix $prefix was made for other Wine packages or another architecture: making it again" >&2
    WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
    rm -rf "$prefix"
  fi
  mkdir -p "$prefix"
  WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}" \
    "$wine" wineboot -i </dev/null >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
  [ -f "$prefix/system.reg" ] || { echo "wine prefix $prefix: wineboot made no system.reg" >&2; return 1; }
  printf '%s\n' "$want" >"$prefix/.kry-fit"
}
