#!/usr/bin/env bash
# tovu_ko_client as its users run it: exit status, standard streams and
# messages, on copies of the files in a temporary folder.
#   check_client_tool.sh "EMULATOR" TOOL MODULE.ko CLIENT-DIR BLOB.dtb
set -uo pipefail
read -r -a emu <<< "$1"
tool=$2 ko=$3 clients=$4 blob=$5
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cp "$ko" "$tmp/tovu_fdt.ko"
cp "$clients"/tovu_client.ko "$clients"/tovu_client_longcalls.ko "$clients"/tovu_client_unpublished.ko "$tmp/"
cp "$blob" "$tmp/board.dtb"
cd "$tmp"
before=$(sha256sum -- *.ko board.dtb)
failures=0

# run EXPECTED-STATUS ARGS...: runs the tool, keeps out and err.
run() {
    local want=$1; shift
    "${emu[@]}" "$tool" "$@" > out 2> err
    local got=$?
    if [ "$got" != "$want" ]; then
        echo "FAILED: exit $got, not $want: $*"; sed 's/^/  err: /' err; failures=$((failures + 1))
    fi
}
# expect STREAM PATTERN: the stream holds a line matching the pattern.
expect() {
    grep -Eq -- "$2" "$1" || { echo "FAILED: $1 lacks /$2/"; sed "s/^/  $1: /" "$1"; failures=$((failures + 1)); }
}
empty() { [ ! -s "$1" ] || { echo "FAILED: $1 not empty"; sed "s/^/  $1: /" "$1"; failures=$((failures + 1)); }; }

run 0 tovu_fdt.ko tovu_client.ko board.dtb
expect out '^loaded tovu_fdt at 0x[0-9a-f]+, then tovu_client at 0x[0-9a-f]+ \(depends=tovu_fdt\)$'
expect out 'relocations: R_ARM_CALL x[0-9]+ R_ARM_JUMP24 x1$'
expect out '^  / \(node 0\) model = "V2P-CA9"$'
expect out '^  alias serial0 -> "/[^"]+uart@9000" \(node [0-9]+\)$'
expect out '^  compatible: 2 strings: "arm,pl011" "arm,primecell"'
expect out '^  #address-cells 0x1, written in place as 0x2: 0, read back 0x2$'
expect out '^every result equals the direct calls through tovu_fdt.s export table$'
empty err

run 0 tovu_fdt.ko tovu_client.ko board.dtb /cpus /cpus/cpu@0
expect out '^  /cpus \(node [0-9]+\) model = \(none\)$'
expect out '^every result equals'

# Beyond a plain branch's reach: refused by name; long calls still load.
run 1 --client-offset=40 tovu_fdt.ko tovu_client.ko board.dtb
expect err "^tovu_client.ko: refused: tovu_client: section [0-9]+ reloc [0-9]+ sym 'fdt_[a-z_0-9]+': relocation 2[89] \(R_ARM_(CALL|JUMP24)\) out of range \(0x[0-9a-f]+ -> 0x[0-9a-f]+\)$"
empty out
run 0 --client-offset=40 tovu_fdt.ko tovu_client_longcalls.ko board.dtb
expect out 'relocations: R_ARM_MOVT_ABS x[0-9]+ R_ARM_MOVW_ABS_NC x[0-9]+$'
expect out '^every result equals'

run 1 tovu_fdt.ko tovu_client_unpublished.ko board.dtb
expect err '^tovu_client_unpublished.ko: refused: unknown symbol fdt_open_into: tovu_fdt has it but does not export it$'
empty out
run 1 tovu_client.ko tovu_client.ko board.dtb
expect err '^tovu_client.ko: refused: depends on tovu_fdt, which is not loaded$'
run 1 tovu_fdt.ko tovu_client.ko missing.dtb
expect err '^cannot open missing.dtb$'
run 2 tovu_fdt.ko tovu_client.ko
expect err '^usage: '
run 2 --client-offset=4x tovu_fdt.ko tovu_client.ko board.dtb
expect err '^usage: '
empty out

[ "$before" = "$(sha256sum -- *.ko board.dtb)" ] || { echo "FAILED: an input file changed"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] && echo "ok: tovu_ko_client exit status, streams and messages"
[ "$failures" -eq 0 ]
