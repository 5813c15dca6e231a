#!/usr/bin/python3
"""tovu-fdt --format json, run as a program that reads it would run it:
on blob files in a temporary folder, each subcommand's output parsed with
Python's json module and held to the schema the manual documents.

CTest runs it with the tool and the corpus folder in the environment:

    TOVU_FDT_TOOL=build/tools/tovu-fdt TOVU_CORPUS_DIR=tests/data/corpus \\
        /usr/bin/python3 -m pytest tests/tool/json_output_test.py
"""
import json
import os
import shutil
import subprocess

import pytest

TOOL = os.environ.get("TOVU_FDT_TOOL", "build/tools/tovu-fdt")
CORPUS = os.environ.get("TOVU_CORPUS_DIR", "tests/data/corpus")
BOARD = "vexpress-v2p-ca9.dtb"


def run(*args, cwd, status=0):
    """The parsed standard output of a run that exits with status."""
    r = subprocess.run([TOOL, *args], cwd=cwd, capture_output=True, text=True, check=False)
    assert r.returncode == status, r.stderr
    return json.loads(r.stdout)


@pytest.fixture
def folder(tmp_path):
    for name in (BOARD, "am572x-idk.dtb", "salvator-panel-aa104xd12.dtbo"):
        shutil.copy(os.path.join(CORPUS, name), tmp_path / name)
    return tmp_path


def test_info(folder):
    info = run("info", "--format", "json", BOARD, cwd=folder)
    assert list(info) == ["file", "magic", "totalsize", "version", "last_compatible_version", "boot_cpuid_phys",
                          "mem_rsvmap", "dt_struct", "dt_strings", "free_space", "reservations", "nodes", "properties"]
    assert info["file"] == BOARD
    assert info["magic"] == 0xD00DFEED
    assert info["totalsize"] == os.path.getsize(folder / BOARD)
    assert info["version"] == 17
    for block in ("mem_rsvmap", "dt_struct", "dt_strings"):
        assert set(info[block]) == {"offset", "size"} and all(isinstance(v, int) for v in info[block].values())
    assert isinstance(info["reservations"], list)
    assert all(set(r) == {"address", "size"} for r in info["reservations"])
    assert info["nodes"] > 10 and info["properties"] > info["nodes"]


def test_check_and_lint(folder):
    plain = run("check", "--format", "json", BOARD, cwd=folder)
    assert plain == {"blobs": [{"file": BOARD, "status": "ok"}],
                     "summary": {"blobs": 1, "ok": 1, "findings": 0, "malformed": 0, "unreadable": 0}}

    (folder / "broken.dtb").write_bytes((folder / BOARD).read_bytes()[:100])
    lint = run("check", "--lint", "--format", "json", BOARD, "am572x-idk.dtb", "broken.dtb", "missing.dtb",
               cwd=folder, status=3)
    files = [b["file"] for b in lint["blobs"]]
    assert files == [BOARD, "am572x-idk.dtb", "broken.dtb", "missing.dtb"]
    ok, found, broken, missing = lint["blobs"]
    assert ok == {"file": BOARD, "status": "ok", "findings": []}
    assert found["status"] == "findings" and found["findings"]
    for f in found["findings"]:
        assert list(f) == ["rule", "path", "property", "message"]
        assert f["path"].startswith("/")
        assert f["property"] is None or isinstance(f["property"], str)
    assert {"unit-address-vs-reg", "unit-address-without-reg"} <= {f["rule"] for f in found["findings"]}
    assert broken["status"] == "malformed" and broken["error"].startswith("the blob is truncated")
    assert missing == {"file": "missing.dtb", "status": "unreadable",
                       "error": "cannot open: No such file or directory"}
    assert lint["summary"] == {"blobs": 4, "ok": 1, "findings": 1, "malformed": 1, "unreadable": 1}


def test_ls(folder):
    top = run("ls", "--format", "json", BOARD, cwd=folder)
    assert top["file"] == BOARD and top["path"] == "/"
    assert all(list(n) == ["name", "path", "depth"] and n["depth"] == 1 for n in top["nodes"])
    every = run("ls", "-r", "--format", "json", BOARD, cwd=folder)
    assert len(every["nodes"]) == run("info", "--format", "json", BOARD, cwd=folder)["nodes"] - 1
    assert max(n["depth"] for n in every["nodes"]) > 1
    assert all(n["path"].endswith("/" + n["name"]) for n in every["nodes"])


def test_get(folder):
    got = run("get", "--format", "json", BOARD, "/", "model", "#address-cells", "compatible", cwd=folder)
    assert got["file"] == BOARD and got["path"] == "/"
    model, cells, compatible = got["properties"]
    assert list(model) == ["name", "length", "form", "value"]
    assert model["form"] == "strings" and model["value"] == [model["value"][0]]
    assert model["length"] == len(model["value"][0]) + 1
    assert cells == {"name": "#address-cells", "length": 4, "form": "cells", "value": [1]}
    assert compatible["form"] == "strings" and len(compatible["value"]) >= 1

    typed = run("get", "--format", "json", "-t", "u32", BOARD, "/", "#size-cells", cwd=folder)
    assert typed["properties"] == [{"name": "#size-cells", "length": 4, "form": "u32", "value": 1}]

    every = run("get", "--format", "json", BOARD, "/", cwd=folder)
    assert [p["name"] for p in every["properties"]] == run("get", "--list", "--format", "json", BOARD, "/",
                                                           cwd=folder)["names"]

    missing = run("get", "--format", "json", "--default", "none", BOARD, "/", "no-such", cwd=folder)
    assert missing["properties"] == [{"name": "no-such", "form": "default", "value": "none"}]


def test_get_empty_and_bytes(folder):
    subprocess.run([TOOL, "set", "-t", "strings", BOARD, "/", "flag"], cwd=folder, check=True)
    subprocess.run([TOOL, "set", "-t", "bytes", BOARD, "/", "mac", "02 00 00 12 34"], cwd=folder, check=True)
    got = run("get", "--format", "json", BOARD, "/", "flag", "mac", cwd=folder)
    assert got["properties"] == [{"name": "flag", "length": 0, "form": "empty", "value": None},
                                 {"name": "mac", "length": 5, "form": "bytes", "value": [2, 0, 0, 0x12, 0x34]}]


def test_find(folder):
    found = run("find", "--format", "json", BOARD, "--compatible", "arm,pl011", cwd=folder)
    assert found["file"] == BOARD and len(found["paths"]) >= 1
    none = run("find", "--format", "json", BOARD, "--compatible", "acme,none", cwd=folder, status=1)
    assert none == {"file": BOARD, "paths": []}


def test_diff(folder):
    shutil.copy(folder / BOARD, folder / "edited.dtb")
    for args in (["set", "edited.dtb", "/chosen", "bootargs", "quiet"],
                 ["mknode", "-p", "edited.dtb", "/new/child"],
                 ["set", "edited.dtb", "/new/child", "p", "v"],
                 ["rm", "edited.dtb", "/", "model"]):
        subprocess.run([TOOL, *args], cwd=folder, check=True)
    diff = run("diff", "--format", "json", BOARD, "edited.dtb", cwd=folder, status=1)
    assert diff["a"] == BOARD and diff["b"] == "edited.dtb"
    changes = diff["changes"]
    kinds = {(c["change"], c["kind"]) for c in changes}
    assert ("removed", "property") in kinds and ("added", "node") in kinds and ("added", "property") in kinds
    for c in changes:
        if c["kind"] == "node":
            assert list(c) == ["change", "kind", "path"]
        elif c["change"] == "changed":
            assert list(c) == ["change", "kind", "path", "property", "old", "new"]
            assert set(c["old"]) == {"form", "value"}
        else:
            assert list(c) == ["change", "kind", "path", "property", "value"]
    assert {"change": "added", "kind": "node", "path": "/new/child"} in changes
    assert {"change": "added", "kind": "property", "path": "/new/child", "property": "p",
            "value": {"form": "strings", "value": ["v"]}} in changes
    assert run("diff", "--format", "json", BOARD, BOARD, cwd=folder)["changes"] == []
