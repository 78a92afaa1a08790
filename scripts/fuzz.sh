#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehavior-
# Sanitizer) and runs each for SECONDS on a working copy of its seed corpus.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default: 60 seconds, every target)
#
# Targets: fuzz_datalog fuzz_xml fuzz_json fuzz_registry (the "fuzz_" may be left out).
# The build goes to BUILD_DIR (default build-fuzz); each target's corpus grows in
# BUILD_DIR/corpus/TARGET, seeded from fuzz/TARGET/corpus, which stays as committed.
# Whatever a target finds is written to BUILD_DIR/artifacts/TARGET/ and fails the
# script; the libFuzzer log of a run is BUILD_DIR/logs/TARGET.log. Installs clang and
# the fuzzer runtime when missing (apt-get, sudo when not root).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
[ $# -gt 0 ] && shift
case "$seconds" in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2; exit 2 ;; esac
all=(fuzz_datalog fuzz_xml fuzz_json fuzz_registry)
targets=()
for t in "$@"; do
  t="fuzz_${t#fuzz_}"
  [ -d "$top/fuzz/$t" ] || { echo "unknown fuzz target: $t (known: ${all[*]})" >&2; exit 2; }
  targets+=("$t")
done
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
build="${BUILD_DIR:-$top/build-fuzz}"
jobs="$(nproc 2>/dev/null || echo 2)"

# ---- what the build needs ----
# clang, the sanitizer and fuzzer runtimes, and llvm-symbolizer for readable stacks.
"$top/scripts/deps.sh" clang libclang-rt-14-dev llvm

# ---- build ----
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRY_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# ---- run ----
# The longest input per target, and the time one input may take: some inputs are
# slow today (see the report of the first runs), so the limit is generous.
declare -A max_len=([fuzz_datalog]=8192 [fuzz_xml]=8192 [fuzz_json]=8192 [fuzz_registry]=8192)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=()
summary=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  log="$build/logs/$t.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  cp -n "$top/fuzz/$t/corpus/"* "$corpus/" 2>/dev/null || true
  echo "== $t: ${seconds}s on $corpus"
  rc=0
  "$build/$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || rc=$?
  # The final stats, and the last status line (coverage: cov, features: ft, corpus).
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" || true
  status="$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)"
  echo "$status"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  cov="$(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/cov \1 ft \2/p' <<<"$status")"
  if [ "$rc" -ne 0 ]; then
    echo "-- $t failed (exit $rc); the end of $log:"
    tail -n 60 "$log"
    failed+=("$t")
    summary+=("$t: FAILED (exit $rc), artifacts in $artifacts")
  else
    summary+=("$t: ${execs:-?} executions, ${cov:-no coverage line}")
  fi
done
echo "== fuzz summary (${seconds}s each)"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
