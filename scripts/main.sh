#!/usr/bin/env bash
# The main job: builds the library and runs the example on a blob
# (by default one shipped with the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
blob=${1:-tests/data/corpus/vexpress-v2p-ca9.dtb}
./build/tovu_fdt_dump "$blob"
