#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when they
# are missing. As root it runs apt-get; otherwise it prints the line to run.
set -euo pipefail

need=(cmake make g++ gcc clang libclang-rt-14-dev googletest libbenchmark-dev
      g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user)
need+=(libdt-utils-dev python3-matplotlib)  # the peer benchmark and its plots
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
