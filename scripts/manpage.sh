#!/usr/bin/env bash
# Makes the manual page docs/tovu-fdt.1 from the tool's page
# docs/tovu-fdt.md, with Sphinx's man builder, so the two never differ.
#
#   bash scripts/manpage.sh           # rewrites docs/tovu-fdt.1
#   bash scripts/manpage.sh --check   # fails unless docs/tovu-fdt.1 is what
#                                     # it would write (the date aside)
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sphinx-build -q -W -E -t manpage -b man -d "$tmp/doctrees" docs "$tmp/man"
made=$tmp/man/tovu-fdt.1
# Say where the page comes from, in place of docutils' own first comment.
sed -i '1s|.*|.\\" Made from docs/tovu-fdt.md by scripts/manpage.sh: edit that page, not this file.|' "$made"
if [ "${1:-}" = --check ]; then
  # The .TH line carries the date the page was made; everything else must agree.
  if ! diff -u -I '^\.TH ' docs/tovu-fdt.1 "$made"; then
    echo "docs/tovu-fdt.1 is not made from docs/tovu-fdt.md: run bash scripts/manpage.sh" >&2
    exit 1
  fi
  echo "docs/tovu-fdt.1 agrees with docs/tovu-fdt.md"
else
  cp "$made" docs/tovu-fdt.1
  echo "docs/tovu-fdt.1 made from docs/tovu-fdt.md"
fi
