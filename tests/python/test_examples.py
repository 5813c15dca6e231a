"""The examples of examples/python, run as a user runs them."""
from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import tovu_fdt
from conftest import CORPUS, PANEL_OVERLAY, ROOT, panel_base, simple_overlay

EXAMPLES = ROOT / "examples" / "python"


def run(script: str, *args: object) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, str(EXAMPLES / script), *map(str, args)],
                          capture_output=True, text=True, timeout=120)


def test_list_enabled() -> None:
    r = run("list_enabled.py", CORPUS / "rk3399-rockpro64.dtb")
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == "model: Pine64 RockPro64 v2.1"
    assert "/serial@ff1a0000: 0xff1a0000+0x100" in lines
    blob = tovu_fdt.load(CORPUS / "rk3399-rockpro64.dtb")
    disabled = [n.path for n, _ in blob.walk() if "status" in n and n["status"].as_str() == "disabled"]
    assert disabled and not any(line.startswith(p + ":") for p in disabled for line in lines)


def test_set_bootargs(tmp_path: Path) -> None:
    out = tmp_path / "out.dtb"
    r = run("set_bootargs.py", CORPUS / "rk3399-rockpro64.dtb", out, "console=ttyS2,1500000 earlycon")
    assert r.returncode == 0, r.stderr
    assert r.stdout == "bootargs: console=ttyS2,1500000 earlycon\nramoops: 0x8f000000 size 0x100000\n"
    blob = tovu_fdt.load(out)
    assert blob["/reserved-memory/ramoops@8f000000"]["compatible"].as_str() == "ramoops"


def test_apply_overlays_all_or_none(tmp_path: Path) -> None:
    base = tmp_path / "base.dtb"
    panel_base().save(base)
    out = tmp_path / "full.dtb"
    r = run("apply_overlays.py", base, out, PANEL_OVERLAY)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith(f"applied 1 overlay(s): {out}")
    assert tovu_fdt.load(out)["/panel"]["compatible"].as_strings()[0] == "mitsubishi,aa104xd12"
    # A base without the panel's labels: the second overlay fails, and the
    # first is not applied either; nothing is written.
    bare = tmp_path / "bare.dtb"
    tovu_fdt.Tree().save(bare)
    simple = tmp_path / "simple.dtbo"
    simple.write_bytes(simple_overlay())
    failed = tmp_path / "failed.dtb"
    r = run("apply_overlays.py", bare, failed, simple, PANEL_OVERLAY)
    assert r.returncode == 1 and r.stdout == ""
    assert f"overlay 1 ({PANEL_OVERLAY})" in r.stderr and "not written" in r.stderr
    assert not failed.exists()


def test_build_blob(tmp_path: Path) -> None:
    out = tmp_path / "built.dtb"
    r = run("build_blob.py", out)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("console: /soc/serial@10000000\n/\n  chosen\n")
    assert r.stdout.endswith("reserved: 0x8f000000 size 0x100000\n")
    assert tovu_fdt.load(out).root["model"].as_str() == "acme,tiny-board"


def test_usage_errors() -> None:
    for script in ("list_enabled.py", "set_bootargs.py", "apply_overlays.py", "build_blob.py"):
        r = run(script)
        assert r.returncode == 1 and r.stderr.startswith("usage: " + script)


def test_the_readme_example(tmp_path: Path) -> None:
    readme = (ROOT / "README.md").read_text()
    section = readme[readme.index("\n## Python\n"):]
    code = section[section.index("```python\n") + 10:section.index("\n```", section.index("```python\n"))]
    (tmp_path / "board.dtb").write_bytes((CORPUS / "vexpress-v2p-ca9.dtb").read_bytes())
    r = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("V2P-CA9\n") and "/memory@60000000 [('0x60000000', '0x40000000')]" in r.stdout
    assert tovu_fdt.load(tmp_path / "board-new.dtb")["/chosen"]["bootargs"].as_str() == "console=ttyS0,115200"
