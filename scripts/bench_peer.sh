#!/usr/bin/env bash
# Runs the peer benchmark (bench/peer/) and the many-blobs benchmark
# (bench/many_blobs.cpp) on one pinned core and regenerates their results
# (docs/peer_compare.csv, docs/many_blobs.json), charts (docs/img/) and
# tables (docs/benchmarks.md and the README's peer-benchmark section).
#   bash scripts/bench_peer.sh [CPU]     # default CPU 2
# Extra Google Benchmark flags may follow the CPU number.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cpu=${1:-2}
shift || true
cmake -S . -B build-bench -DTOVU_BENCH=ON -DTOVU_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-bench -j 6 --target bench_peer_compare bench_many_blobs
mkdir -p docs
# Written into the build directory first, so that a failed run leaves the
# old results in docs/ as they were.
commit=$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src include bench || echo "+changes")
{
  echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit, pinned to CPU $cpu"
  ./build-bench/bench/peer/bench_peer_compare --cpu "$cpu" --csv build-bench/peer_compare.csv "$@" 2>&1
} | tee build-bench/peer_compare.txt
taskset -c "$cpu" ./build-bench/bench/bench_many_blobs --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out=build-bench/many_blobs.json \
  --benchmark_out_format=json 2>&1 | tee build-bench/many_blobs.txt
cp build-bench/peer_compare.csv docs/peer_compare.csv
cp build-bench/peer_compare.txt docs/peer_compare.txt
cp build-bench/many_blobs.json docs/many_blobs.json
# Debian's own Python, which has python3-matplotlib (not a private one first on PATH).
# docs/peer_compare_before.csv holds the run from before the speed work.
before=()
[ -f docs/peer_compare_before.csv ] && before=(--before docs/peer_compare_before.csv)
/usr/bin/python3 scripts/plot_bench.py docs/peer_compare.csv "${before[@]}" --many-blobs docs/many_blobs.json
