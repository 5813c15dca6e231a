#!/usr/bin/env bash
# Packaging and consumption, as a user meets them: builds the "package"
# preset (Release, prefix /usr), builds the API reference (Doxygen, any
# warning fails), checks that the tool's manual page renders without a
# warning and names every subcommand and option the tool's --help shows,
# installs into a temporary prefix, checks the installed
# shared library (SONAME, every export bound to the version node), builds
# and runs outside projects that consume the library (find_package against
# the shared and the static library, pkg-config with and without --static,
# plain compiler flags, add_subdirectory and FetchContent of the source
# tree), imports the installed Python package, runs the console sessions
# the README and the pages for installed users show, then builds the
# Debian packages, lists them, runs lintian on them and builds the
# find_package consumer against their unpacked files and imports
# python3-tovu-fdt's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
blob=$root/tests/data/corpus/vexpress-v2p-ca9.dtb
build=$root/build-package

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

ok() { echo "ok: $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --preset package >/dev/null
cmake --build --preset package -j "$jobs" >/dev/null

# ---- API reference ------------------------------------------------------------
rm -rf "$build/docs"
if ! cmake --build "$build" --target tovu_fdt_docs >"$tmp/docs.log" 2>&1; then
  cat "$tmp/docs.log" >&2
  fail "API reference: Doxygen reported warnings"
fi
[ -f "$build/docs/html/index.html" ] || fail "API reference: no docs/html/index.html"
ok "API reference built without warnings: $build/docs/html/index.html"

# ---- The tool's manual page ---------------------------------------------------
tool=$build/tools/tovu-fdt
manpage=$root/docs/tovu-fdt.1
manual=$root/docs/tovu-fdt.md
if [ -x "$tool" ]; then
  groff -man -ww -z "$manpage" >"$tmp/groff.log" 2>&1 || true
  [ ! -s "$tmp/groff.log" ] || { cat "$tmp/groff.log" >&2; fail "groff -man -ww: warnings in docs/tovu-fdt.1"; }
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manpage" >/dev/null 2>"$tmp/man.log" || true
  [ ! -s "$tmp/man.log" ] || { cat "$tmp/man.log" >&2; fail "man --warnings: warnings in docs/tovu-fdt.1"; }
  # Every subcommand has its section, and every long option of the tool
  # and of each subcommand is named, in the page (troff writes - as \-)
  # and in its Markdown twin.
  subcommands=$("$tool" --help | awk '/^Subcommands:/ { on = 1; next } on && !NF { exit } on { print $1 }')
  [ -n "$subcommands" ] || fail "tovu-fdt --help lists no subcommands"
  for sub in "" $subcommands; do
    if [ -n "$sub" ]; then
      grep -Eq "^\.SS \"?${sub}([ \"]|\$)" "$manpage" || fail "docs/tovu-fdt.1: no section for $sub"
      grep -qx "### $sub" "$manual" || fail "docs/tovu-fdt.md: no section for $sub"
    fi
    # shellcheck disable=SC2086
    for opt in $("$tool" $sub --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
      grep -qF -- "${opt//-/\\-}" "$manpage" || fail "docs/tovu-fdt.1: ${sub:-tovu-fdt} $opt missing"
      grep -qF -- "\`$opt" "$manual" || fail "docs/tovu-fdt.md: ${sub:-tovu-fdt} $opt missing"
    done
  done
  ok "docs/tovu-fdt.1 renders without warnings (groff, man); it and docs/tovu-fdt.md name every subcommand and option"
fi

# ---- Install into a temporary prefix --------------------------------------------
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name tovu_fdt.pc)
[ -n "$pc" ] || fail "no tovu_fdt.pc installed"
libdir=$(dirname "$(dirname "$pc")")
for f in include/tovu_fdt.h share/doc/tovu_fdt/README.md share/doc/tovu_fdt/LICENSE; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
for f in libtovu_fdt.a libtovu_fdt.so libtovu_fdt.so.1 libtovu_fdt_compiler.a pkgconfig/tovu_fdt_compiler.pc \
         cmake/TovuFdt/TovuFdtConfig.cmake cmake/TovuFdt/TovuFdtConfigVersion.cmake; do
  [ -e "$libdir/$f" ] || fail "not installed: $libdir/$f"
done
if [ -x "$tool" ]; then
  [ -x "$prefix/bin/tovu-fdt" ] || fail "not installed: bin/tovu-fdt"
  zcat "$prefix/share/man/man1/tovu-fdt.1.gz" | cmp -s - "$manpage" \
    || fail "share/man/man1/tovu-fdt.1.gz is not docs/tovu-fdt.1 gzipped"
fi
ok "installed into $prefix (libraries in ${libdir#"$prefix"/})"

# The Python package, where Debian puts Python 3 modules, imported from
# outside the tree with the installed files alone.
py_check() {  # description, dist-packages folder
  local pkg=$2/tovu_fdt out
  for f in __init__.py _errors.py _records.py _tovu_fdt.pyi py.typed; do
    [ -f "$pkg/$f" ] || fail "$1: no tovu_fdt/$f"
  done
  compgen -G "$pkg/_tovu_fdt.cpython-311-*.so" >/dev/null || fail "$1: no compiled module"
  out=$(cd "$tmp" && PYTHONPATH=$2 /usr/bin/python3 -c '
import sys, importlib.metadata, tovu_fdt
assert tovu_fdt.__file__.startswith(sys.argv[1]), tovu_fdt.__file__
print(tovu_fdt.__version__, importlib.metadata.version("tovu_fdt"), tovu_fdt.load(sys.argv[2]).root["model"].as_str())
' "$2" "$blob") || fail "$1: import tovu_fdt"
  [ "$out" = "1.1.0 1.1.0 V2P-CA9" ] || fail "$1: tovu_fdt says '$out'"
  ok "$1: import tovu_fdt ($out)"
}
if [ -d "$prefix/lib/python3/dist-packages/tovu_fdt" ]; then
  py_check "installed Python package" "$prefix/lib/python3/dist-packages"
fi

so=$(readlink -f "$libdir/libtovu_fdt.so.1")
cmake -DLIB="$so" -DSCRIPT="$root/cmake/tovu_fdt.map" -DSONAME=libtovu_fdt.so.1 \
  -P "$root/tests/check_exports.cmake" | sed 's/^-- /ok: installed library: /'
unversioned=$(objdump -T "$so" | awk '$2 == "g" && $4 != "*UND*" && $(NF-1) != "TOVU_FDT_1.0" && $(NF-1) != "TOVU_FDT_1.1"')
[ -z "$unversioned" ] || fail "objdump -T: exports outside TOVU_FDT_1.0 and TOVU_FDT_1.1: $unversioned"
# The 1.1 node holds only the function added in 1.1.0; every other keeps 1.0.
in_1_1=$(objdump -T "$so" | awk '$2 == "g" && $4 != "*UND*" && $4 != "*ABS*" && $(NF-1) == "TOVU_FDT_1.1" {print $NF}')
[ "$in_1_1" = tovu_fdt_property_at_name_ ] || fail "objdump -T: TOVU_FDT_1.1 holds '$in_1_1'"
ok "objdump -T: every export of $(basename "$so") is in TOVU_FDT_1.0, but tovu_fdt_property_at_name_ in TOVU_FDT_1.1"

# ---- Outside projects ----------------------------------------------------------
expected=$tmp/expected.txt
# What show_root prints, the same whichever way it was linked.
check_run() {  # description, program
  local out=$tmp/out.txt
  "$2" "$blob" >"$out" || fail "$1: exit status $?"
  if [ ! -s "$expected" ]; then
    cp "$out" "$expected"
    grep -qx "tovu_fdt 1.1.0" "$expected" || fail "$1: no version line"
    grep -q '^compatible: ' "$expected" || fail "$1: no compatible string"
  fi
  cmp -s "$out" "$expected" || { diff "$expected" "$out" >&2; fail "$1: output differs"; }
  # A damaged blob is refused with the library's error text and status 1.
  head -c 100 "$blob" >"$tmp/short.dtb"
  if "$2" "$tmp/short.dtb" 2>"$tmp/err.txt"; then fail "$1: accepted a truncated blob"; fi
  grep -q 'FDT_ERR_TRUNCATED' "$tmp/err.txt" || fail "$1: no error text for a truncated blob"
  ok "$1"
}
needs_shared() {  # program, yes|no
  # Read whole before the search: grep -q stops at the first match, and
  # under pipefail the writer's broken pipe would count as no match.
  if grep -q 'NEEDED.*libtovu_fdt\.so\.1' <<<"$(readelf -d "$1")"; then
    [ "$2" = yes ] || fail "$1 needs libtovu_fdt.so.1"
  else
    [ "$2" = no ] || fail "$1 does not need libtovu_fdt.so.1"
  fi
}
project_dir() {  # example folder -> a fresh copy outside the tree
  local dir=$tmp/$1
  mkdir -p "$dir"
  cp "$root/examples/using/$1/CMakeLists.txt" "$root/examples/using/show_root.c" "$dir/"
  echo "$dir"
}

# The documentation shows each consumer project as it is built here.
for example in find_package add_subdirectory fetchcontent; do
  cmake -DPAGE="$root/docs/consuming.md" -DEXAMPLE="$root/examples/using/$example/CMakeLists.txt" \
    -P "$root/scripts/readme_shows.cmake"
done
ok "docs/consuming.md shows the consumer projects as they are"

# (a) find_package, shared and static.
dir=$(project_dir find_package)
cmake -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$dir/build" -j "$jobs" >/dev/null
needs_shared "$dir/build/show_root" yes
needs_shared "$dir/build/show_root_static" no
check_run "find_package(TovuFdt 1.0), TovuFdt::tovu_fdt (shared)" "$dir/build/show_root"
check_run "find_package(TovuFdt 1.0), TovuFdt::tovu_fdt_static" "$dir/build/show_root_static"
# Same major version only: 1.x is found, 2.0 is not.
mkdir -p "$tmp/v2"
cat >"$tmp/v2/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(v2 LANGUAGES NONE)
find_package(TovuFdt 2.0 CONFIG REQUIRED)
EOF
if cmake -S "$tmp/v2" -B "$tmp/v2/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
  fail "find_package(TovuFdt 2.0) accepted version 1.1.0"
fi
ok "find_package(TovuFdt 2.0) refuses 1.1.0"

# (b) pkg-config, shared and --static, and plain compiler flags.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion tovu_fdt)" = 1.1.0 ] || fail "pkg-config --modversion"
src=$root/examples/using/show_root.c
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$tmp/pc_shared" "$src" $(pkg-config --cflags --libs tovu_fdt)
needs_shared "$tmp/pc_shared" yes
LD_LIBRARY_PATH=$libdir check_run "pkg-config --cflags --libs tovu_fdt" "$tmp/pc_shared"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror -static -o "$tmp/pc_static" "$src" \
  $(pkg-config --static --cflags --libs tovu_fdt)
needs_shared "$tmp/pc_static" no
check_run "pkg-config --static (cc -static)" "$tmp/pc_static"
cc -I"$prefix/include" -o "$tmp/plain" "$src" -L"$libdir" -ltovu_fdt
LD_LIBRARY_PATH=$libdir check_run "plain flags: -I<prefix>/include -L<libdir> -ltovu_fdt" "$tmp/plain"
if [ -f "$prefix/include/tovu_fdt.hpp" ]; then
  printf '#include <tovu_fdt.hpp>\nint main() { return 0; }\n' >"$tmp/cxx.cpp"
  # shellcheck disable=SC2046
  c++ -std=c++20 -Wall -Wextra -Werror -o "$tmp/cxx" "$tmp/cxx.cpp" $(pkg-config --cflags --libs tovu_fdt)
  "$tmp/cxx"
  # Every header of the installed tovu_fdt/ folder, included alone.
  for h in "$root"/include/tovu_fdt/*.hpp; do
    name=tovu_fdt/$(basename "$h")
    [ -f "$prefix/include/$name" ] || fail "not installed: include/$name"
    printf '#include <%s>\nint main() { return 0; }\n' "$name" >"$tmp/cxx_alone.cpp"
    # shellcheck disable=SC2046
    c++ -std=c++20 -Wall -Wextra -Werror -o "$tmp/cxx_alone" "$tmp/cxx_alone.cpp" \
      $(pkg-config --cflags --libs tovu_fdt) || fail "installed $name does not compile alone"
  done
  ok "C++ headers through pkg-config (tovu_fdt.hpp and each of include/tovu_fdt/ alone)"
fi
if [ -f "$libdir/libtovu_fdt_compiler.a" ]; then
  # The source compiler from the installed files: a source compiled to a
  # blob that the library reads, linked through pkg-config and through
  # find_package's TovuFdt::tovu_fdt_compiler.
  cat >"$tmp/compile.cpp" <<'EOF'
#include <tovu_fdt.hpp>
#include <tovu_fdt/compile.hpp>
int main() {
    const auto r = tovu::dts::compile_text("/dts-v1/; / { r = <&l>; l: n { }; };", "a.dts");
    if (!r) return 1;
    const auto blob = tovu::fdt::Blob::open(std::as_bytes(std::span(r->blob)));
    return blob && blob->find("/n") ? 0 : 1;
}
EOF
  # shellcheck disable=SC2046
  c++ -std=c++20 -Wall -Wextra -Werror -o "$tmp/compile" "$tmp/compile.cpp" \
    $(pkg-config --cflags --libs tovu_fdt_compiler)
  LD_LIBRARY_PATH=$libdir "$tmp/compile" || fail "pkg-config tovu_fdt_compiler: the program fails"
  mkdir -p "$tmp/compiler_project"
  cp "$tmp/compile.cpp" "$tmp/compiler_project/"
  cat >"$tmp/compiler_project/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(uses_compiler LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(TovuFdt 1.0 CONFIG REQUIRED)
add_executable(compile compile.cpp)
target_link_libraries(compile PRIVATE TovuFdt::tovu_fdt_compiler)
EOF
  cmake -S "$tmp/compiler_project" -B "$tmp/compiler_project/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$tmp/compiler_project/build" >/dev/null
  "$tmp/compiler_project/build/compile" || fail "TovuFdt::tovu_fdt_compiler: the program fails"
  ok "the source compiler installed: pkg-config tovu_fdt_compiler and TovuFdt::tovu_fdt_compiler"
fi

# The console sessions of the README and of the pages for installed
# users, run as shown against this prefix (tests/docs/session_pages.py).
# "python3" there is Debian's, with the installed package on its path.
mkdir -p "$tmp/debian-python" && ln -sf /usr/bin/python3 "$tmp/debian-python/python3"
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$root/tests/docs/sessions.py" --context installed \
  --bin "$tmp/debian-python" --bin "$prefix/bin" \
  --files "$root/tests/data/corpus" --files "$root/examples" --files "$root/examples/c" \
  --files "$root/examples/using/show_root.c" --files "$root/examples/dts" --files "$root/examples/python" \
  --env PKG_CONFIG_PATH="$libdir/pkgconfig" --env LD_LIBRARY_PATH="$libdir" \
  --env PYTHONPATH="$prefix/lib/python3/dist-packages" --env prefix="$prefix" --env libdir="$libdir" \
  || fail "a session of the documentation differs from what its commands do"
ok "the sessions of the README and the pages for installed users run as shown"

# (c) add_subdirectory and FetchContent of the source tree: libraries only.
no_project_extras() {  # build folder
  local targets
  targets=$(cmake --build "$1" --target help)
  for t in tovu_fdt_tests tovu_module_tests gtest gtest_main tovu_fdt_dump tovu-fdt; do
    if grep -qw -- "$t" <<<"$targets"; then fail "$1: builds $t as part of another project"; fi
  done
  [ ! -e "$1/googletest" ] && [ ! -e "$1/third_party/tovu_fdt/tests" ] || fail "$1: test build folders"
}
dir=$(project_dir add_subdirectory)
mkdir -p "$dir/third_party"
ln -s "$root" "$dir/third_party/tovu_fdt"
cmake -S "$dir" -B "$dir/build" >/dev/null
no_project_extras "$dir/build"
cmake --build "$dir/build" -j "$jobs" >/dev/null
check_run "add_subdirectory(third_party/tovu_fdt), no tests built" "$dir/build/show_root"
dir=$(project_dir fetchcontent)
cmake -S "$dir" -B "$dir/build" -DFETCHCONTENT_SOURCE_DIR_TOVU_FDT="$root" >/dev/null
no_project_extras "$dir/build"
cmake --build "$dir/build" -j "$jobs" >/dev/null
check_run "FetchContent of the source tree, no tests built" "$dir/build/show_root"

# ---- Debian packages -------------------------------------------------------------
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack"; }
shopt -s nullglob
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -ge 2 ] || fail "expected at least the runtime and development packages"
status=0
: >"$tmp/lintian-all.txt"
for deb in "${debs[@]}"; do
  echo "== $(basename "$deb")"
  dpkg-deb -f "$deb" Package Version Architecture Depends Section
  dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print "  " $0 }'
  lintian --tag-display-limit 0 --allow-root "$deb" >"$tmp/lintian.txt" 2>&1 || true
  cat "$tmp/lintian.txt" >>"$tmp/lintian-all.txt"
  if grep -q '^E: ' "$tmp/lintian.txt"; then
    status=1
    sed 's/^/  lintian /' "$tmp/lintian.txt"
  else
    ok "lintian: no error$( [ -s "$tmp/lintian.txt" ] && echo ", remaining:")"
    sed 's/^/  lintian /' "$tmp/lintian.txt"
  fi
done
for name in libtovu-fdt1 libtovu-fdt-dev; do
  compgen -G "$build/packages/${name}_*.deb" >/dev/null || fail "no package $name"
done
if [ -x "$tool" ]; then
  tools_deb=$(compgen -G "$build/packages/tovu-fdt_*.deb") || fail "no package tovu-fdt"
  grep -q ' \./usr/share/man/man1/tovu-fdt\.1\.gz$' <<<"$(dpkg-deb -c "$tools_deb")" \
    || fail "tovu-fdt package: no usr/share/man/man1/tovu-fdt.1.gz"
  if grep -q 'no-manual-page' "$tmp/lintian-all.txt"; then fail "lintian: no-manual-page"; fi
  ok "tovu-fdt package carries usr/share/man/man1/tovu-fdt.1.gz"
fi
if [ -d "$prefix/lib/python3/dist-packages/tovu_fdt" ]; then
  compgen -G "$build/packages/python3-tovu-fdt_*.deb" >/dev/null || fail "no package python3-tovu-fdt"
fi
[ $status -eq 0 ] || fail "lintian reported errors"
# The packages' files, unpacked together, serve a find_package consumer.
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$tmp/debroot"; done
dir=$(project_dir find_package)
rm -rf "$dir/build"
cmake -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$tmp/debroot/usr" >/dev/null
cmake --build "$dir/build" -j "$jobs" >/dev/null
LD_LIBRARY_PATH=$(dirname "$(find "$tmp/debroot" -name libtovu_fdt.so.1)") \
  check_run "find_package against the unpacked Debian packages" "$dir/build/show_root"
if [ -d "$tmp/debroot/usr/lib/python3/dist-packages/tovu_fdt" ]; then
  py_check "python3-tovu-fdt, unpacked" "$tmp/debroot/usr/lib/python3/dist-packages"
fi
ok "Debian packages in $build/packages"
