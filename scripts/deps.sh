#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
#   deps.sh [PACKAGE...]   also the packages named (as other scripts need them)
set -euo pipefail
packages=(cmake g++ make libexpat1-dev libgtest-dev libbenchmark-dev libsqlite3-dev libgeos-dev libxml2-utils help2man "$@")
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
