#!/usr/bin/env bash
# Builds and runs every test: the host build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the ARMv7 build under
# qemu-arm with the kernel module, and the hardening builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

run_suite() {  # name, build dir, extra cmake arguments...
  local name=$1 dir=$2; shift 2
  echo "== $name"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

run_suite "host" build
run_suite "host, AddressSanitizer + UndefinedBehaviorSanitizer" build-asan -DTOVU_SANITIZE=ON
# ARMv7: the same suite run under qemu-arm, plus tovu_fdt.ko loaded by the
# loader stand-in (results compared with the static ARMv7 build) and the
# binutils checks of the module file.
run_suite "ARMv7 under qemu-arm, with tovu_fdt.ko" build-arm \
  -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake

# The benchmarks are built so that they keep compiling, but not run: only
# one short round of the peer comparison on the corpus blob, with its
# results drawn by the chart script into the build directory, and the
# chart script's own tests.
echo "== benchmarks: build, and one short round of the peer comparison"
cmake -S . -B build-bench -DTOVU_BENCH=ON -DTOVU_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-bench -j "$jobs" >/dev/null
./build-bench/bench/peer/bench_peer_compare --benchmark_filter='/1x' --benchmark_repetitions=1 \
  --benchmark_min_time=0.01 --csv build-bench/smoke.csv >build-bench/smoke.txt
/usr/bin/python3 scripts/plot_bench.py build-bench/smoke.csv --out-dir build-bench/smoke-docs --readme ''
/usr/bin/python3 tests/plot_bench_test.py

# Hardening builds (fuzz/CMakeLists.txt), each with its own instrumentation.
echo "== ThreadSanitizer: readers sharing one blob, editors on their own"
CC=clang CXX=clang++ cmake -S fuzz -B build-tsan -DTOVU_HARDEN_MODE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-tsan -j "$jobs" >/dev/null
TSAN_OPTIONS=halt_on_error=1 ./build-tsan/concurrency_test
echo "== stack use"
cmake -S fuzz -B build-stack -DTOVU_HARDEN_MODE=stack -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-stack -j "$jobs" >/dev/null
./build-stack/stack_test
echo "== stack use, ARMv7 under qemu-arm"
cmake -S fuzz -B build-stack-arm -DTOVU_HARDEN_MODE=stack -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake" >/dev/null
cmake --build build-stack-arm -j "$jobs" >/dev/null
qemu-arm -L /usr/arm-linux-gnueabihf ./build-stack-arm/stack_test
# A short run of every fuzz target; FUZZ_SECONDS=0 skips them.
if [ "${FUZZ_SECONDS:-45}" != 0 ]; then
  echo "== fuzzing, ${FUZZ_SECONDS:-45} s a target"
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-45}"
fi
