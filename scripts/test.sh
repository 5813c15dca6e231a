#!/usr/bin/env bash
# Builds and runs every test: the host build (whose CTest run also builds
# the documentation site and checks it: links, reference entries, the
# browser's view, the manual page, every session the pages show), the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, the ARMv7
# build under qemu-arm with the kernel module, the hardening builds, and the
# packaging checks (install, consumers, the README's quick starts, Debian
# packages, API reference). The builds are the presets of CMakePresets.json
# and fuzz/CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=$(nproc)

run_suite() {  # name, preset
  echo "== $1"
  cmake --preset "$2" >/dev/null
  cmake --build --preset "$2" -j "$jobs"
  ctest --preset "$2" -j "$jobs"
}

run_suite "host, with the documentation site" host
run_suite "host, AddressSanitizer + UndefinedBehaviorSanitizer" asan
# ARMv7: the same suite run under qemu-arm, plus tovu_fdt.ko loaded by the
# loader stand-in (results compared with the static ARMv7 build), the
# client module loaded after it, and the binutils checks of both.
run_suite "ARMv7 under qemu-arm, with tovu_fdt.ko" arm

# The benchmarks are built so that they keep compiling, but not run: only
# one short round of the peer comparison on the corpus blob and of the
# many-blobs benchmark, with their results drawn by the chart script into
# the build directory, the chart script's own tests, one short round of
# check --lint over many blobs, and one quick round of the Python benchmark.
echo "== benchmarks: build, one short round of the peer comparison and of the many-blobs benchmark, of check --lint over many blobs and of the Python benchmark"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" >/dev/null
./build-bench/bench/peer/bench_peer_compare --benchmark_filter='/1x' --benchmark_repetitions=1 \
  --benchmark_min_time=0.01 --csv build-bench/smoke.csv >build-bench/smoke.txt
./build-bench/bench/bench_many_blobs --benchmark_min_time=0.01 --benchmark_out=build-bench/many_blobs_smoke.json \
  --benchmark_out_format=json >build-bench/many_blobs_smoke.txt
/usr/bin/python3 scripts/plot_bench.py build-bench/smoke.csv --many-blobs build-bench/many_blobs_smoke.json \
  --out-dir build-bench/smoke-docs --readme ''
/usr/bin/python3 tests/plot_bench_test.py
# check --lint over a small folder of varied corpus copies, one short
# round with one thread and with one per CPU.
TOVU_BENCH_BLOBS=60 ./build-bench/bench/bench_tool_check_many \
  --benchmark_filter="BM_CheckLintFolder/(1|$(nproc))/" --benchmark_min_time=0.01 >build-bench/check_many.txt
# The Python binding's benchmark, once on a small setting (the module of
# the host build).
PYTHONPATH=build/python /usr/bin/python3 bench/python/bench_binding.py --quick >build-bench/python-smoke.txt

# Hardening builds (fuzz/CMakeLists.txt), each with its own instrumentation.
echo "== ThreadSanitizer: readers sharing one blob, editors on their own; tovu-fdt check on 8 threads"
cmake -S fuzz --preset thread >/dev/null
cmake --build build-tsan -j "$jobs" >/dev/null
TSAN_OPTIONS=halt_on_error=1 ./build-tsan/concurrency_test
TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tool_check_parallel_test
echo "== stack use"
cmake -S fuzz --preset stack >/dev/null
cmake --build build-stack -j "$jobs" >/dev/null
./build-stack/stack_test
echo "== stack use, ARMv7 under qemu-arm"
cmake -S fuzz --preset stack-arm >/dev/null
cmake --build build-stack-arm -j "$jobs" >/dev/null
qemu-arm -L /usr/arm-linux-gnueabihf ./build-stack-arm/stack_test
# Install, consumers, Debian packages, API reference.
echo "== packaging and consumption"
bash scripts/package_test.sh
# A short run of every fuzz target; FUZZ_SECONDS=0 skips them.
if [ "${FUZZ_SECONDS:-45}" != 0 ]; then
  echo "== fuzzing, ${FUZZ_SECONDS:-45} s a target"
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-45}"
fi
