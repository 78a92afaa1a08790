#!/usr/bin/env bash
# Fails when the folders of the project include each other in a cycle, and prints
# the cycle. A folder's edges are the project headers its files name in
# `#include "folder/file.h"` lines; system headers (<...>) and generated headers
# without a folder are not edges.
#   check_layers.sh [TREE]   (default: the checkout this script is in)
set -euo pipefail
tree="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$tree"

# One line per folder edge: "from to".
edges="$(
  find . -path ./.git -prune -o -path './build*' -prune -o -path ./out -prune -o \
      -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' -o -name '*.in' \) -print |
    sed 's#^\./##' | sort |
    while IFS= read -r file; do
      from="$(dirname "$file")"
      sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\/[^"]*\)".*/\1/p' "$file" |
        while IFS= read -r target; do
          to="$(dirname "$target")"
          [ "$to" != "$from" ] && printf '%s %s\n' "$from" "$to"
        done
    done | sort -u
)"

# Depth-first search over the folder graph; a back edge closes a cycle.
result="$(printf '%s\n' "$edges" | awk '
  NF == 2 { out[$1] = out[$1] " " $2; node[$1] = 1; node[$2] = 1 }
  function visit(n,   i, k, list, m, cycle) {
    state[n] = 1; stack[++depth] = n
    k = split(out[n], list, " ")
    for (i = 1; i <= k; i++) {
      m = list[i]
      if (state[m] == 1) {
        cycle = m
        for (j = depth; j >= 1 && stack[j] != m; j--) cycle = stack[j] " -> " cycle
        print m " -> " cycle
        found = 1
      } else if (state[m] == 0) {
        visit(m)
      }
    }
    depth--; state[n] = 2
  }
  END {
    for (n in node) state[n] = 0
    for (n in node) if (state[n] == 0) visit(n)
    exit found ? 1 : 0
  }')" && status=0 || status=$?

if [ "$status" -ne 0 ]; then
  echo "folder include cycle(s):" >&2
  printf '  %s\n' "$result" | sort -u >&2
  exit 1
fi
echo "folder includes: no cycle ($(printf '%s\n' "$edges" | grep -c .) edges)"
