#!/usr/bin/env bash
# Installs the Debian 12 packages a job needs, when they are missing. As
# root it runs apt-get; otherwise it prints the line to run.
#
#   bash scripts/deps.sh main   # building and running the main job
#   bash scripts/deps.sh test   # the main set and what only the tests use
#                               # (the default)
set -euo pipefail

# The main job: host build, the ARMv7 cross build of the module and its
# loader stand-in, run under qemu-arm; CLI11 and nlohmann/json for the tool;
# Debian's Python with pybind11, setuptools, pip and venv to install the
# Python package.
main=(cmake make gcc g++ g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user
      libcli11-dev nlohmann-json3-dev python3 python3-dev python3-venv python3-pip python3-setuptools
      python3-wheel pybind11-dev python3-pybind11)
# The test command: GoogleTest, Google Benchmark, clang with its sanitizer
# and fuzzer runtimes for the hardening builds, and the packaging checks
# (pkg-config, Debian package tools, lintian, Doxygen; groff and man to
# render the manual page); the peer benchmark's library and its charts;
# the C preprocessor for the tests of tovu-fdt compile --cpp; the Python
# suite's pytest, hypothesis and mypy (with stubtest).
test=("${main[@]}" googletest libbenchmark-dev clang libclang-rt-14-dev cpp
      pkg-config dpkg-dev fakeroot file lintian doxygen groff-base man-db
      libdt-utils-dev python3-matplotlib python3-pytest python3-hypothesis mypy python3-mypy)

set_name=${1:-test}
case "$set_name" in
  main) need=("${main[@]}") ;;
  test) need=("${test[@]}") ;;
  *) echo "usage: $0 [main|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get update && apt-get install -y ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:" >&2
  echo "  $line" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
