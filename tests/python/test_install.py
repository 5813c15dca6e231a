"""The package as users get it: ``pip install .`` and ``pip wheel .`` from a
copy of the source tree into a fresh virtual environment (Debian's Python,
--system-site-packages for its pybind11 and setuptools, offline), imported
from outside the tree; its type stubs checked with mypy and stubtest."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import ROOT

# What setup.py needs: the sources, the headers, the one source list.
TREE = ["setup.py", "setup.cfg", "LICENSE", "README.md", "include", "src", "compiler", "cmake", "python"]


def sh(*args: object, cwd: Path, env: dict[str, str] | None = None) -> str:
    r = subprocess.run(list(map(str, args)), cwd=cwd, capture_output=True, text=True, env=env, timeout=600)
    assert r.returncode == 0, f"{args}: {r.stdout}\n{r.stderr}"
    return r.stdout


@pytest.fixture(scope="module")
def installed(tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, Path]:
    """(venv python, source copy) after pip install . in the copy."""
    work = tmp_path_factory.mktemp("install")
    source = work / "tovu_fdt"
    source.mkdir()
    for item in TREE:
        src = ROOT / item
        (shutil.copytree(src, source / item, ignore=shutil.ignore_patterns("__pycache__", "*.egg-info"))
         if src.is_dir() else shutil.copy2(src, source / item))
    sh(sys.executable, "-m", "venv", "--system-site-packages", work / "venv", cwd=work)
    py = work / "venv" / "bin" / "python"
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env["PIP_NO_INDEX"] = "1"  # offline: nothing may be fetched
    sh(py, "-m", "pip", "install", "--no-input", ".", cwd=source, env=env)
    return py, source


def test_installed_package_imports_from_outside_the_tree(installed: tuple[Path, Path], tmp_path: Path) -> None:
    py, _ = installed
    script = (
        "import tovu_fdt, sys\n"
        "assert 'site-packages' in tovu_fdt.__file__, tovu_fdt.__file__\n"
        "print(tovu_fdt.__version__)\n"
        "b = tovu_fdt.load(sys.argv[1])\n"
        "print(b.root['model'].as_str())\n"
    )
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    out = sh(py, "-c", script, ROOT / "tests" / "data" / "corpus" / "bamboo.dtb", cwd=tmp_path, env=env)
    header = (ROOT / "include" / "tovu_fdt.h").read_text()
    version = header.split('#define TOVU_FDT_VERSION_STRING "')[1].split('"')[0]
    assert out.splitlines() == [version, "amcc,bamboo"]
    files = sh(py, "-c", "import tovu_fdt, os; print(*sorted(os.listdir(os.path.dirname(tovu_fdt.__file__))))",
               cwd=tmp_path, env=env).split()
    assert {"py.typed", "_tovu_fdt.pyi", "__init__.py"} <= set(files)
    assert any(f.startswith("_tovu_fdt.cpython-311") and f.endswith(".so") for f in files)


def test_pip_wheel_builds_a_wheel(installed: tuple[Path, Path], tmp_path: Path) -> None:
    py, source = installed
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PIP_NO_INDEX"] = "1"
    sh(py, "-m", "pip", "wheel", "--no-deps", "--no-input", "-w", tmp_path, ".", cwd=source, env=env)
    wheels = list(tmp_path.glob("tovu_fdt-*-cp311-*.whl"))
    assert len(wheels) == 1
    listing = sh(sys.executable, "-m", "zipfile", "-l", wheels[0], cwd=tmp_path)
    assert "tovu_fdt/py.typed" in listing and "tovu_fdt/_tovu_fdt.pyi" in listing


def test_stubs_pass_mypy_and_stubtest(installed: tuple[Path, Path], tmp_path: Path) -> None:
    py, _ = installed
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    # The examples are typed against the installed stubs.
    examples = sorted((ROOT / "examples" / "python").glob("*.py"))
    sh(py, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", tmp_path / "cache", *examples,
       cwd=tmp_path, env=env)
    # The package's own Python files and stubs, strictly.
    sh(py, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", tmp_path / "cache",
       ROOT / "python" / "tovu_fdt", cwd=tmp_path, env=env)
    sh(py, "-m", "mypy.stubtest", "--allowlist", ROOT / "python" / "stubtest-allowlist.txt", "tovu_fdt",
       cwd=tmp_path, env=env)


def test_help_reads_well(installed: tuple[Path, Path], tmp_path: Path) -> None:
    py, _ = installed
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    script = (
        "import tovu_fdt, inspect\n"
        "for cls in (tovu_fdt.Blob, tovu_fdt.Node, tovu_fdt.Property, tovu_fdt.Tree, tovu_fdt.Builder):\n"
        "    assert cls.__doc__ and len(cls.__doc__) > 80, cls\n"
        "    for name, member in vars(cls).items():\n"
        "        if not name.startswith('_'):\n"
        "            assert getattr(member, '__doc__', None), (cls, name)\n"
        "assert tovu_fdt.load.__doc__ and tovu_fdt.Error.__doc__\n"
        "help(tovu_fdt.Tree)\n"
    )
    out = sh(py, "-c", script, cwd=tmp_path, env=env)
    assert out.startswith("Help on class Tree in module tovu_fdt:")
    assert "set_string(self: tovu_fdt.Tree, path: str, name: str, value: str) -> None" in out
    assert "Applies overlays" in out and "StaleViewError" in out
