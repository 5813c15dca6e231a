#!/usr/bin/env bash
# Checks of the client modules with binutils, independent of the loader
# stand-in:
#   check_client_ko.sh CROSS-PREFIX CLIENT-DIR MODULE-SOURCE-DIR
set -uo pipefail
prefix=$1 dir=$2 src=$3
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
failures=0 passed=0
check() {  # description, then a command that succeeds when the check holds
    local what=$1; shift
    if "$@"; then echo "ok: $what"; passed=$((passed + 1))
    else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
relocs() { "${prefix}readelf" -rW "$1" | awk '$3 ~ /^R_ARM/ && $5 ~ /^fdt_/ {print $3}' | sort -u | tr '\n' ' '; }

printf 'name=tovu_client\0depends=tovu_fdt\0vermagic=4.9.118 SMP mod_unload ARMv7 \0' > "$tmp/modinfo.want"
sort -u "$src/published.txt" > "$tmp/published"
for name in tovu_client tovu_client_longcalls; do
    ko=$dir/$name.ko
    "${prefix}readelf" -h "$ko" > "$tmp/hdr"
    check "$name: ELF32 ARM relocatable" \
        bash -c "grep -Eq 'Class:[[:space:]]+ELF32' '$tmp/hdr' && grep -Eq 'Type:[[:space:]]+REL ' '$tmp/hdr' && grep -Eq 'Machine:[[:space:]]+ARM' '$tmp/hdr'"
    "${prefix}objcopy" -O binary --only-section=.modinfo "$ko" "$tmp/modinfo"
    check "$name: module information is exactly name=tovu_client, depends=tovu_fdt and tovu_fdt's version magic" \
        cmp -s "$tmp/modinfo" "$tmp/modinfo.want"
    "${prefix}nm" -u "$ko" | awk '{print $NF}' | sort > "$tmp/undef"
    check "$name: every undefined symbol is a published function" \
        bash -c "[ -s '$tmp/undef' ] && [ -z \"\$(comm -23 '$tmp/undef' '$tmp/published')\" ]"
    # ARM code is marked by "$a" mapping symbols, Thumb code by "$t" and
    # by odd function addresses.
    "${prefix}readelf" -sW "$ko" > "$tmp/syms"
    arm_only() {
        awk '$8 == "$a" {a = 1} $8 ~ /^\$t/ {t = 1} $4 == "FUNC" && $2 ~ /[13579bdf]$/ {t = 1}
             END {exit !(a && !t)}' "$tmp/syms"
    }
    check "$name: ARM-state code only (no Thumb mapping symbol or function)" arm_only
    "${prefix}readelf" -A "$ko" > "$tmp/attrs"
    check "$name: build attributes ARMv7, no FP architecture" \
        bash -c "grep -q 'Tag_CPU_arch: v7' '$tmp/attrs' && ! grep -Eq 'Tag_FP_arch|Tag_ABI_VFP_args: VFP' '$tmp/attrs'"
    check "$name: no unwind, checksum or constructor sections" \
        bash -c "! \"${prefix}readelf\" -SW '$ko' | grep -Eq ' (\\.ARM\\.exidx[^ ]*|__kcrctab[^ ]*|__versions|\\.init_array|\\.ctors) '"
done
check "tovu_client: calls to tovu_fdt are R_ARM_CALL and R_ARM_JUMP24 (plain bl and b)" \
    test "$(relocs "$dir/tovu_client.ko")" = "R_ARM_CALL R_ARM_JUMP24 "
check "tovu_client_longcalls: calls to tovu_fdt load a full address (movw/movt), no plain branch" \
    test "$(relocs "$dir/tovu_client_longcalls.ko")" = "R_ARM_MOVT_ABS R_ARM_MOVW_ABS_NC "
check "every client stack frame at most 256 bytes and of static size" \
    bash -c "cat \$(find '$dir' -name '*.su') | awk -F'\t' '\$2 > 256 || \$3 !~ /^static/ {bad=1} END {exit bad}'"
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
