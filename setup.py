"""Builds the Python package tovu_fdt: ``pip install .`` from the source tree.

The extension tovu_fdt._tovu_fdt is compiled from the binding
(python/src/*.cpp) and the devicetree source compiler (compiler/) over the
library's own sources; their one list is cmake/Sources.cmake. The library
is compiled first as a static archive with its freestanding flags. Everything comes from Debian's packages
(python3-setuptools, python3-pybind11, pybind11-dev): the project has no
pyproject.toml on purpose, so that pip builds with them in place, offline,
with no isolated build environment to download.
"""
from __future__ import annotations

import re
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ROOT = Path(__file__).resolve().parent


def library_version() -> str:
    """The version of the C header (TOVU_FDT_VERSION_STRING)."""
    header = (ROOT / "include" / "tovu_fdt.h").read_text()
    match = re.search(r'^#define TOVU_FDT_VERSION_STRING "([^"]+)"', header, re.M)
    if not match:
        raise RuntimeError("include/tovu_fdt.h: no TOVU_FDT_VERSION_STRING")
    return match.group(1)


def source_lists() -> dict[str, list[str]]:
    """The source lists of cmake/Sources.cmake, relative to this folder."""
    text = re.sub(r"#.*", "", (ROOT / "cmake" / "Sources.cmake").read_text())
    lists: dict[str, list[str]] = {"_tovu_root": ["."]}
    for name, body in re.findall(r"\bset\(\s*(\w+)\s+([^)]*)\)", text):
        items: list[str] = []
        for word in body.split():
            whole = re.fullmatch(r"\$\{(\w+)\}", word)
            if whole:
                items += lists[whole.group(1)]
            else:
                items.append(re.sub(r"\$\{(\w+)\}", lambda m: lists[m.group(1)][0], word))
        lists[name] = [str(Path(item)) for item in items]
    return lists


SOURCES = source_lists()


# The library proper: freestanding C++ without exceptions, RTTI or the C++
# runtime, as the CMake build compiles it (cmake/LibraryFlags.cmake).
LIBRARY = (
    "tovu_fdt_core",
    {
        "sources": SOURCES["TOVU_LIB_SOURCES"],
        "include_dirs": ["include", "src"],
        "cflags": ["-std=c++20", "-O2", "-fno-exceptions", "-fno-rtti", "-fno-threadsafe-statics",
                   "-nostdinc++", "-fvisibility=hidden", "-fno-asynchronous-unwind-tables"],
    },
)

# The binding and the devicetree source compiler it binds (hosted C++).
EXTENSION = Pybind11Extension(
    "tovu_fdt._tovu_fdt",
    sorted(str(p.relative_to(ROOT)) for p in (ROOT / "python" / "src").glob("*.cpp")) + SOURCES["TOVU_COMPILER_SOURCES"],
    include_dirs=["include", "compiler"],
    cxx_std=20,
)

# Compiles in parallel: TOVU_BUILD_JOBS=N sets how many at once.
ParallelCompile("TOVU_BUILD_JOBS", default=6).install()

setup(
    name="tovu_fdt",
    version=library_version(),
    description="Read, edit, build and overlay flattened devicetree blobs (DTB)",
    long_description=(ROOT / "python" / "README.md").read_text(),
    long_description_content_type="text/markdown",
    license="BSD-2-Clause",
    python_requires=">=3.11",
    package_dir={"": "python"},
    packages=["tovu_fdt"],
    package_data={"tovu_fdt": ["py.typed", "*.pyi"]},
    libraries=[LIBRARY],
    ext_modules=[EXTENSION],
    cmdclass={"build_ext": build_ext},
    zip_safe=False,
)
