#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
#   deps.sh [PACKAGE...]   also the packages named (as other scripts need them)
# On Linux the team store's client library (libpq) and, for its tests, a PostgreSQL 15
# server with PostGIS (the tests start a private one of their own; none is set up here).
set -euo pipefail
packages=(cmake g++ make libexpat1-dev libgtest-dev libbenchmark-dev libsqlite3-dev libgeos-dev libxml2-utils
  help2man libpq-dev postgresql-15 postgresql-15-postgis-3 "$@")
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q || true
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
