#!/usr/bin/env bash
# Fails when the folders of the project include each other in a cycle, and prints
# the cycle. A folder's edges are the project headers its files name in
# `#include "folder/file.h"` lines; system headers (<...>) and generated headers
# without a folder are not edges.
# Fails too when a file of vexa's rooms (tools/vexa/<room>/) includes a header of a
# room that is not below its own in the order of vexa_rooms, naming the file and the
# include; a vexa source outside every room, or in a room the order does not name,
# fails the same way.
#   check_layers.sh [TREE]   (default: the checkout this script is in)
set -euo pipefail
tree="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$tree"

# vexa's rooms from the top down. A file in a room includes headers of its own room and
# of the rooms on the levels below it; rooms on one level (between commas) do not
# include each other.
vexa_rooms="cli > report, export, host, medium > store > base"

# One line per include of a project header: "file target".
includes="$(
  find . -path ./.git -prune -o -path './build*' -prune -o -path ./out -prune -o \
      -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' -o -name '*.in' \) -print |
    sed 's#^\./##' | sort |
    while IFS= read -r file; do
      sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\/[^"]*\)".*/\1/p' "$file" |
        while IFS= read -r target; do printf '%s %s\n' "$file" "$target"; done
    done
)"

# One line per folder edge: "from to".
edges="$(
  printf '%s\n' "$includes" | while read -r file target; do
    [ -n "$file" ] || continue
    from="$(dirname "$file")"
    to="$(dirname "$target")"
    if [ "$to" != "$from" ]; then printf '%s %s\n' "$from" "$to"; fi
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

failed=0
if [ "$status" -ne 0 ]; then
  echo "folder include cycle(s):" >&2
  printf '%s\n' "$result" | sort -u | sed 's/^/  /' >&2
  failed=1
else
  echo "folder includes: no cycle ($(printf '%s\n' "$edges" | grep -c .) edges)"
fi

# vexa's rooms: every source and every include of a vexa header, checked against the order.
result="$(
  { find tools/vexa -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' -o -name '*.in' \) |
      sort | sed 's/^/source /'
    printf '%s\n' "$includes" | { grep ' tools/vexa/' || true; } | sed 's/^/include /'
  } | awk -v order="$vexa_rooms" '
  BEGIN {
    levels = split(order, level, ">")
    for (i = 1; i <= levels; i++) {
      k = split(level[i], names, ",")
      for (j = 1; j <= k; j++) { gsub(/[[:space:]]/, "", names[j]); rank[names[j]] = levels - i }
    }
    for (r in rank) {
      allowed[r] = r
      for (i = 1; i <= levels; i++) {
        k = split(level[i], names, ",")
        for (j = 1; j <= k; j++) {
          gsub(/[[:space:]]/, "", names[j])
          if (rank[names[j]] < rank[r]) allowed[r] = allowed[r] ", " names[j]
        }
      }
    }
  }
  # The room of a path under tools/vexa/, empty for a path directly in it.
  function room(path,   parts, n) {
    n = split(path, parts, "/")
    return n > 3 ? parts[3] : ""
  }
  $1 == "source" {
    r = room($2)
    if (r == "") print $2 ": a vexa source outside every room (" order ")"
    else if (!(r in rank)) print $2 ": room " r " is not in the order of vexa_rooms (" order ")"
    next
  }
  $1 == "include" {
    to = room($3)
    if (to == "" || !(to in rank)) {
      print $2 ": #include \"" $3 "\": not a header of a room (" order ")"
      next
    }
    if ($2 !~ /^tools\/vexa\//) next
    from = room($2)
    if (from == "" || !(from in rank) || from == to) next
    if (rank[to] >= rank[from])
      print $2 ": #include \"" $3 "\": room " from " includes only " allowed[from]
  }')"
if [ -n "$result" ]; then
  echo "vexa includes against the order of its rooms ($vexa_rooms):" >&2
  printf '%s\n' "$result" | sed 's/^/  /' >&2
  failed=1
else
  echo "vexa rooms: $vexa_rooms ($(printf '%s\n' "$includes" | grep -c ' tools/vexa/') includes checked)"
fi
exit "$failed"
