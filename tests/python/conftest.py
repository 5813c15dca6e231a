"""Shared fixtures of the Python suite: the corpus, listings, a panel base."""
from __future__ import annotations

import os
import sys
from pathlib import Path

import pytest

import tovu_fdt

ROOT = Path(os.environ.get("TOVU_SOURCE_DIR", Path(__file__).resolve().parents[2]))
CORPUS = ROOT / "tests" / "data" / "corpus"
BLOBS = sorted(CORPUS.glob("*.dtb"))
PANEL_OVERLAY = CORPUS / "salvator-panel-aa104xd12.dtbo"
# Under the sanitizers every call is several times slower: rounds shrink.
SANITIZED = os.environ.get("TOVU_SANITIZED") == "1"

# The suite imports the module under test, never a stray installed copy.
assert "site-packages" not in tovu_fdt.__file__ or os.environ.get("TOVU_TEST_INSTALLED"), tovu_fdt.__file__


def listing(blob: tovu_fdt.Blob, name: str) -> str:
    """The canonical listing that tests/python/cxx_listing.cpp prints."""
    lines = [f"blob {name}"]
    lines += [f"reservation {r.address:#x} {r.size:#x}" for r in blob.reservations]
    for node, depth in blob.walk():
        lines.append(f"node {node.path} depth {depth} phandle {node.phandle or 0}")
        lines += [f"  prop {p.name} {bytes(p).hex()}" for p in node.properties]
    return "\n".join(lines) + "\n"


def tree_model(blob: tovu_fdt.Blob) -> dict[str, dict[str, bytes]]:
    """Every node's path with its properties' values: a plain-dict picture."""
    return {node.path: {p.name: bytes(p) for p in node.properties} for node, _ in blob.walk()}


def panel_base() -> tovu_fdt.Tree:
    """A base carrying the labels the corpus's panel overlay refers to."""
    b = tovu_fdt.Builder()
    with b.node(""):
        b.string("model", "salvator base")
        with b.node("backlight"):
            b.string("compatible", "pwm-backlight").u32("phandle", 5)
        with b.node("soc"):
            with b.node("lvds@feb90000"):
                b.string("status", "disabled").u32("phandle", 6)
                with b.node("ports"):
                    with b.node("port@0"):
                        with b.node("endpoint"):
                            b.u32("phandle", 7)
                    with b.node("port@1"):
                        b.u32("reg", 1)
        with b.node("__symbols__"):
            b.string("backlight", "/backlight").string("lvds0", "/soc/lvds@feb90000")
    return b.finish_tree()


def simple_overlay() -> bytes:
    """An overlay that adds one property to the root."""
    b = tovu_fdt.Builder()
    with b.node(""):
        with b.node("fragment@0"):
            b.string("target-path", "/")
            with b.node("__overlay__"):
                b.string("added", "yes")
    return b.finish()


@pytest.fixture(params=BLOBS, ids=[p.name for p in BLOBS])
def corpus_blob(request: pytest.FixtureRequest) -> Path:
    """Each real-world blob of the corpus in turn."""
    return request.param


@pytest.fixture
def vexpress() -> Path:
    return CORPUS / "vexpress-v2p-ca9.dtb"


def python() -> str:
    """The interpreter running the suite (Debian's, by the test command)."""
    return sys.executable
