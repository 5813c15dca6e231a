#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them one after another.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 45); TARGET is one or more of: read,
# check_full, edit, build, overlay, overlay_base, tool_dump, tree, compile
# (default all). Each target first replays its saved findings in
# fuzz/regressions/<target>/, then fuzzes from its corpus in
# build-fuzz/corpus/<target>/ (kept between runs) and the seeds written
# from tests/data/corpus (for compile: their dumps and examples/dts). A
# finding is saved as build-fuzz/findings/<target>-crash-* and fails the
# script.
#
# FUZZ_COVERAGE=1 afterwards prints the line coverage of src/ reached by
# the corpora (needs llvm-profdata and llvm-cov).
set -euo pipefail
cd "$(dirname "$0")/.."

secs=${1:-45}
[ $# -gt 0 ] && shift
all=(read check_full edit build overlay overlay_base tool_dump tree compile)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

dir=build-fuzz
cmake -S fuzz --preset fuzz >/dev/null
cmake --build "$dir" -j 2 >/dev/null
rm -rf "$dir/seeds"
"$dir/fuzz_seeds" tests/data/corpus "$dir/seeds"
mkdir -p "$dir/findings" "$dir/logs"

status=0
for t in "${targets[@]}"; do
  bin="$dir/fuzz_$t"
  mkdir -p "$dir/corpus/$t"
  if compgen -G "fuzz/regressions/$t/*" >/dev/null; then
    if ! "$bin" -runs=1 fuzz/regressions/"$t"/* >"$dir/logs/$t-regressions.log" 2>&1; then
      echo "fuzz $t: a saved finding fails again (see $dir/logs/$t-regressions.log)"
      status=1
      continue
    fi
  fi
  log="$dir/logs/$t.log"
  if "$bin" -max_total_time="$secs" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
       -max_len=200000 -artifact_prefix="$dir/findings/$t-" \
       "$dir/corpus/$t" "$dir/seeds/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "fuzz $t: $runs executions in ${secs} s ($rate/s), corpus $(ls "$dir/corpus/$t" | wc -l) inputs, no finding"
  else
    echo "fuzz $t: FINDING (see $log and $dir/findings/)"
    grep -m 5 -E 'ERROR|violated|SUMMARY' "$log" || tail -n 20 "$log"
    status=1
  fi
done

if [ "${FUZZ_COVERAGE:-0}" = 1 ]; then
  cov=build-fuzz-cov
  cmake -S fuzz --preset fuzz-coverage >/dev/null
  cmake --build "$cov" -j 2 >/dev/null
  rm -rf "$cov/profiles"
  mkdir -p "$cov/profiles"
  objects=()
  for t in "${targets[@]}"; do
    LLVM_PROFILE_FILE="$PWD/$cov/profiles/$t-%p.profraw" \
      "$cov/fuzz_$t" -runs=0 -max_len=200000 "$dir/corpus/$t" "$dir/seeds/$t" >/dev/null 2>&1 || true
    objects+=(-object "$cov/fuzz_$t")
  done
  llvm-profdata merge -sparse "$cov"/profiles/*.profraw -o "$cov/fuzz.profdata"
  echo "== line coverage of src/ by the fuzz corpora (${targets[*]})"
  llvm-cov report "${objects[@]:1}" -instr-profile="$cov/fuzz.profdata" "$PWD/src"
fi
exit $status
