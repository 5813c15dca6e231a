#!/usr/bin/env bash
# Structural checks of tovu_fdt.ko with binutils, independent of the
# loader stand-in:
#   check_ko.sh MODULE.ko CROSS-PREFIX MODULE-SOURCE-DIR OBJECT...
# The objects are the kernel-style objects the module was linked from;
# their stack-usage files (-fstack-usage) lie beside them.
set -euo pipefail
ko=$1 prefix=$2 dir=$3; shift 3
failures=0 passed=0
check() {  # description, then a command that succeeds when the check holds
    local what=$1; shift
    if "$@"; then echo "ok: $what"; passed=$((passed + 1))
    else echo "FAILED: $what"; failures=$((failures + 1)); return 1; fi
}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

# ELF32, ARM, relocatable.
"${prefix}readelf" -h "$ko" > "$tmp/hdr"
elf_kind() { grep -Eq 'Class:[[:space:]]+ELF32' "$tmp/hdr" && grep -Eq 'Type:[[:space:]]+REL ' "$tmp/hdr" &&
             grep -Eq 'Machine:[[:space:]]+ARM' "$tmp/hdr"; }
check "ELF32 ARM relocatable object" elf_kind

# The module information: exactly "depends=" then the version magic.
"${prefix}objcopy" -O binary --only-section=.modinfo "$ko" "$tmp/modinfo"
printf 'depends=\0vermagic=4.9.118 SMP mod_unload ARMv7 \0' > "$tmp/modinfo.want"
check "module information is exactly depends= and vermagic=4.9.118 SMP mod_unload ARMv7 " \
    cmp -s "$tmp/modinfo" "$tmp/modinfo.want"

# Undefined symbols: only the ten kernel routines.
"${prefix}nm" -u "$ko" | awk '{print $NF}' | sort > "$tmp/undef"
printf '%s\n' memcpy memmove memcmp memchr strlen strnlen strchr strrchr __memzero simple_strtoul |
    sort > "$tmp/kernel"
extra_undef() { comm -23 "$tmp/undef" "$tmp/kernel" > "$tmp/undef.extra"; [ ! -s "$tmp/undef.extra" ]; }
check "undefined symbols are kernel routines only" extra_undef || sed 's/^/  undefined: /' "$tmp/undef.extra"

# Global symbols: the library's functions (the wrappers are private copies)
# and the module record.
"${prefix}nm" -g --defined-only "$ko" | awk '{print $NF}' | sort > "$tmp/globals"
{ grep -vE '^fdt_setprop_inplace_(u32|u64|cell)$' "$dir/published.txt"; cat "$dir/unpublished.txt";
  echo __this_module; } | sort > "$tmp/globals.want"
same_globals() { diff "$tmp/globals.want" "$tmp/globals" > "$tmp/globals.diff"; }
check "global symbols are exactly the 77 library functions and __this_module" same_globals ||
    sed 's/^/  /' "$tmp/globals.diff"
"${prefix}nm" -g --defined-only "$ko" | awk '$3 != "__this_module" && $2 != "T" {print}' > "$tmp/nonfunc"
check "every global symbol but the module record is a function" test ! -s "$tmp/nonfunc"

# No initialisation or exit routine.
no_init() { ! grep -Eq ' (init_module|cleanup_module)$' <<<"$("${prefix}nm" "$ko")"; }
check "no init_module or cleanup_module symbol" no_init

# Sections: the export table of 49 entries, no checksums, no static
# constructors, no unwind tables.
"${prefix}readelf" -SW "$ko" > "$tmp/sections"
ksymtab_size() { printf '%d' "0x$(awk '{for (i = 1; i < NF; i++) if ($i == "__ksymtab") print $(i + 4)}' "$tmp/sections")"; }
check "__ksymtab holds 49 entries of 8 bytes" test "$(ksymtab_size)" = 392
check "__ksymtab_strings section present" grep -q ' __ksymtab_strings ' "$tmp/sections"
check ".gnu.linkonce.this_module section present" grep -q ' .gnu.linkonce.this_module ' "$tmp/sections"
check "no __kcrctab, __versions, .init_array, .ctors or .ARM.exidx section" \
    bash -c "! grep -Eq ' (__kcrctab[^ ]*|__versions|\\.init_array|\\.ctors|\\.ARM\\.exidx[^ ]*) ' '$tmp/sections'"
check "no relocation of the module record (no routine slots filled)" \
    bash -c "! grep -q ' .rel.gnu.linkonce.this_module ' '$tmp/sections'"
"${prefix}readelf" -rW "$ko" | awk '/^Relocation section .\.rel__ksymtab/ {on=1; next} /^Relocation section/ {on=0}
    on && $3 ~ /^R_ARM/ {print $3}' > "$tmp/ksymrel"
check "98 R_ARM_ABS32 relocations fill the export table" \
    bash -c "[ \$(grep -c '^R_ARM_ABS32$' '$tmp/ksymrel') = 98 ] && [ \$(wc -l < '$tmp/ksymrel') = 98 ]"

# The export table, read from a fully linked copy of the module (kernel
# routines left at 0): every entry pairs the address of a defined
# function with the address of that function's name; the names are the
# 49 published ones, each once, in ascending byte order.
"${prefix}ld" -o "$tmp/linked" --unresolved-symbols=ignore-all -e 0 -Ttext=0x10000 "$ko"
section_addr() { "${prefix}readelf" -SW "$tmp/linked" |
    awk -v s="$1" '{for (i = 1; i < NF; i++) if ($i == s) print $(i + 2)}'; }
"${prefix}objcopy" -O binary --only-section=__ksymtab "$tmp/linked" "$tmp/ksymtab.bin"
"${prefix}objcopy" -O binary --only-section=__ksymtab_strings "$tmp/linked" "$tmp/kstrtab.bin"
strings -a -t d -n 1 "$tmp/kstrtab.bin" > "$tmp/kstrtab"
"${prefix}nm" -t d --defined-only "$tmp/linked" | awk '$2 ~ /^[Tt]$/ {print $1, $3}' > "$tmp/functions"
od -An -tu4 -v -w8 "$tmp/ksymtab.bin" |
    awk -v base=$((16#$(section_addr __ksymtab_strings))) -v strtab="$tmp/kstrtab" -v funcs="$tmp/functions" '
        BEGIN { while ((getline l < strtab) > 0) { off = l; sub(/^ *[0-9]+ /, "", l); name[off + 0] = l }
                while ((getline l < funcs) > 0) { split(l, f, " "); at[f[2]] = f[1] + 0 } }
        { fn = $1 + 0; s = $2 - base
          n = (s in name) ? name[s] : "?"; print n, (n in at && at[n] == fn) ? "ok" : "wrong-address" }' \
    > "$tmp/entries"
awk '{print $1}' "$tmp/entries" > "$tmp/entry_names"
entries_are_functions() { ! grep -v ' ok$' "$tmp/entries" | sed 's/^/  /'; }
check "every export entry names a defined function of that name" entries_are_functions || true
check "export table names are the 49 published ones in ascending byte order" \
    cmp -s "$tmp/entry_names" <(LC_ALL=C sort -u "$dir/published.txt") || true

# Soft-float code only: no VFP or NEON instruction, no floating-point
# arguments in the build attributes.
"${prefix}objdump" -d --no-show-raw-insn "$ko" > "$tmp/disasm"
no_fpu() { ! awk -F'\t' 'NF >= 2 && $2 ~ /^v[a-z]/ {print; found=1} END {exit !found}' "$tmp/disasm" > "$tmp/fpu"; }
check "no VFP or NEON instructions" no_fpu || head -5 "$tmp/fpu"
"${prefix}readelf" -A "$ko" > "$tmp/attrs"
check "build attributes: ARMv7, no FP architecture, no VFP argument passing" \
    bash -c "grep -q 'Tag_CPU_arch: v7' '$tmp/attrs' && ! grep -Eq 'Tag_FP_arch|Tag_Advanced_SIMD_arch|Tag_ABI_VFP_args: VFP' '$tmp/attrs'"

# Stack frames: none over 256 bytes, none of dynamic size.
sus=()
for o in "$@"; do sus+=("${o%.o}.su"); done
frames_ok() {
    cat "${sus[@]}" > "$tmp/su" || return 1
    awk -F'\t' '$2 > 256 || $3 !~ /^static/ {print; bad=1} END {exit bad}' "$tmp/su"
}
check "every stack frame at most 256 bytes and of static size (${#sus[@]} units)" frames_ok
# sed reads to the end, so that sort never meets a closed pipe (head would
# close it after three lines, and pipefail would turn that into a failure).
echo "largest frames:"; sort -t$'\t' -k2,2nr "$tmp/su" | sed -n '1,3s/^/  /p'

"${prefix}size" -A "$ko" | awk '$1 == ".text" {print "code (.text): " $2 " bytes"}'
# The text total (code, read-only data, export table) as size(1) counts it.
text_bytes=$("${prefix}size" "$ko" | awk 'NR == 2 {print $1}')
echo "text (size): $text_bytes bytes, limit 32768"
check "text at most 32 KiB" test "$text_bytes" -le 32768
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
