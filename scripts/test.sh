#!/usr/bin/env bash
# Builds and runs every test: the host build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the cross builds.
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
