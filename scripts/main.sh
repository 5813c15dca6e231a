#!/usr/bin/env bash
# The main job: builds everything (the host library and the tool tovu-fdt,
# and the ARMv7 cross build with the kernel module tovu_fdt.ko and its
# loader stand-in), shows tovu-fdt on a blob (by default one shipped with
# the tests), then loads tovu_fdt.ko with the loader stand-in under
# qemu-arm and queries the same blob through the module's exports alone,
# and loads the client module tovu_client.ko after it and prints what the
# client read from the blob. Before the module, it compiles the example
# board source and its overlay (examples/dts/) and applies the one to the
# other, installs the Python package into a virtual environment under
# build/ (pip install ., as the README shows) and runs one Python example
# on the blob.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh main
cmake --preset main >/dev/null
cmake --build --preset main -j "$(nproc)"
cmake --preset main-arm >/dev/null
cmake --build --preset main-arm -j "$(nproc)"

blob=${1:-tests/data/corpus/vexpress-v2p-ca9.dtb}
tool=./build/tools/tovu-fdt
show() { echo; echo "\$ tovu-fdt $*"; "$tool" "$@"; }
show info "$blob"
# The lint's findings are the blob's own; they do not stop the job.
show check --lint "$blob" || true
# A node: the console through its alias when the blob has one, else /chosen.
node=serial0
"$tool" get "$blob" "$node" >/dev/null 2>&1 || node=/chosen
show dump "$blob" "$node" || true
show get "$blob" / compatible
show get --type strings "$blob" / compatible

echo
echo "== tovu-fdt compile: the example board and its overlay, compiled and applied"
out=build/examples-dts
mkdir -p "$out"
show compile --symbols examples/dts/board.dts -o "$out/board.dtb"
show compile examples/dts/board-overlay.dtso -o "$out/board-overlay.dtbo"
show apply "$out/board.dtb" "$out/board-overlay.dtbo" -o "$out/board-with-sensor.dtb"
# What the overlay changed: the diff exits 1 because the blobs differ.
show diff "$out/board.dtb" "$out/board-with-sensor.dtb" || true

echo
echo "== the Python package: pip install . into build/python-venv, then examples/python/list_enabled.py"
venv=build/python-venv
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
PIP_NO_INDEX=1 "$venv/bin/pip" install --quiet --no-input .
echo "\$ python examples/python/list_enabled.py $blob"
"$venv/bin/python" examples/python/list_enabled.py "$blob"

echo
echo "== tovu_fdt.ko loaded by the loader stand-in (qemu-arm), queried through its exports"
arm=(qemu-arm -L /usr/arm-linux-gnueabihf build-arm/module/tovu_ko_load build-arm/tovu_fdt.ko)
"${arm[@]}" "$blob" /
# The console device through its alias, when the blob has one.
"${arm[@]}" "$blob" serial0 compatible 2>/dev/null | tail -n 1 || true

echo
echo "== tovu_client.ko loaded after tovu_fdt.ko (qemu-arm): what the client read, against direct calls"
qemu-arm -L /usr/arm-linux-gnueabihf build-arm/module/tovu_ko_client build-arm/tovu_fdt.ko \
  build-arm/module/client/tovu_client.ko "$blob"
