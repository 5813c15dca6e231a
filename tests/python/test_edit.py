"""Editing: every corpus blob edited and read back, stale views and
lifetimes, saving, overlays as all-or-none transactions."""
from __future__ import annotations

import gc
import os
from pathlib import Path

import pytest

import tovu_fdt
from conftest import PANEL_OVERLAY, panel_base, simple_overlay, tree_model


def passes_full_check(tree: tovu_fdt.Tree) -> None:
    tovu_fdt.Blob(bytes(tree))
    tree.blob.check()


def test_edits_on_every_corpus_blob_read_back(corpus_blob: Path) -> None:
    tree = tovu_fdt.Tree.load(corpus_blob)
    model = tree_model(tree.blob)
    steps = [
        (lambda: tree.add_node("/chosen", parents=True) if "/chosen" not in tree.blob else None, None),
        (lambda: tree.set_string("/chosen", "bootargs", "console=ttyS0,115200 root=/dev/mmcblk0p2"),
         ("/chosen", "bootargs", b"console=ttyS0,115200 root=/dev/mmcblk0p2\0")),
        (lambda: tree.set_strings("/chosen", "list", ["a", "bc", ""]), ("/chosen", "list", b"a\0bc\0\0")),
        (lambda: tree.set_u32("/chosen", "u32", 0xDEADBEEF), ("/chosen", "u32", bytes.fromhex("deadbeef"))),
        (lambda: tree.set_u64("/chosen", "u64", 1 << 40), ("/chosen", "u64", (1 << 40).to_bytes(8, "big"))),
        (lambda: tree.set_cells("/chosen", "cells", [1, 2, 3]), ("/chosen", "cells", bytes.fromhex("000000010000000200000003"))),
        (lambda: tree.set_bytes("/chosen", "raw", bytearray(b"\x00\xff" * 300)), ("/chosen", "raw", b"\x00\xff" * 300)),
        (lambda: tree.set_empty("/chosen", "flag"), ("/chosen", "flag", b"")),
        (lambda: tree.add_node("/reserved-memory/foo@80000000", parents=True), None),
        (lambda: tree.set_cells("/reserved-memory/foo@80000000", "reg", [0x80000000, 0x100000]),
         ("/reserved-memory/foo@80000000", "reg", bytes.fromhex("8000000000100000"))),
        (lambda: tree.rename_node("/reserved-memory/foo@80000000", "bar@80000000"), None),
        (lambda: tree.delete_property("/chosen", "list"), None),
        (lambda: tree.add_reservation(0x8F000000, 0x100000), None),
        (lambda: tree.pack(), None),
        (lambda: tree.delete_node("/reserved-memory/bar@80000000"), None),
    ]
    for step, expect in steps:
        step()
        passes_full_check(tree)
        if expect:
            path, name, value = expect
            model.setdefault(path, {})[name] = value
            assert tree.blob[path].value(name) == value
    model.setdefault("/chosen", {}).pop("list")
    assert "list" not in tree.blob["/chosen"]
    assert "/reserved-memory/bar@80000000" not in tree.blob
    # Everything else is as it was.
    after = tree_model(tree.blob)
    for path, props in model.items():
        if path.startswith("/reserved-memory/"):
            continue
        assert after[path] == props, path
    assert tree.blob.reservations[-1] == (0x8F000000, 0x100000)
    tree.remove_reservation(len(tree.blob.reservations) - 1)
    assert (0x8F000000, 0x100000) not in tree.blob.reservations


@pytest.mark.parametrize(
    "edit, error, message",
    [
        (lambda t: t.set_u32("/nope", "x", 1), tovu_fdt.NotFoundError, r"/nope: no such node"),
        (lambda t: t.delete_property("/", "no-such"), tovu_fdt.NotFoundError, r'/: property "no-such": does not exist'),
        (lambda t: t.add_node("/a/b"), tovu_fdt.NotFoundError, r"/a/b: its parent node does not exist"),
        (lambda t: t.add_node("relative"), tovu_fdt.BadValueError, r"FDT_ERR_BADPATH"),
        (lambda t: t.add_node("/"), tovu_fdt.BadValueError, r"FDT_ERR_BADPATH"),
        (lambda t: t.set_string("/", "s", "nul\0inside"), tovu_fdt.BadValueError, r'/: property "s"'),
        (lambda t: t.set_strings("/", "s", ["ok", "nul\0"]), tovu_fdt.BadValueError, r"FDT_ERR_BADVALUE"),
        (lambda t: t.set_u32("/", "x", 1 << 32), OverflowError, r"does not fit 32"),
        (lambda t: t.set_u32("/", "x", -1), OverflowError, r"does not fit 32"),
        (lambda t: t.set_u64("/", "x", 1 << 64), OverflowError, r"does not fit 64"),
        (lambda t: t.set_cells("/", "x", [1, 1 << 33]), OverflowError, r"a cell"),
        (lambda t: t.set_cells("/", "x", [1.5]), TypeError, r"must be an int"),
        (lambda t: t.set_strings("/", "x", "one string"), TypeError, r"not one string"),
        (lambda t: t.set_bytes("/", "x", "text"), TypeError, r""),
        (lambda t: t.add_reservation(0x1000, 0), tovu_fdt.BadValueError, r"FDT_ERR_BADVALUE"),
        (lambda t: t.remove_reservation(5), tovu_fdt.NotFoundError, r"reservation"),
        (lambda t: t.delete_node("/nope"), tovu_fdt.NotFoundError, r"/nope: no such node"),
    ],
)
def test_failed_edits_raise_and_change_nothing(edit, error, message) -> None:  # type: ignore[no-untyped-def]
    tree = tovu_fdt.Tree()
    tree.add_node("/chosen")
    before = bytes(tree)
    with pytest.raises(error, match=message):
        edit(tree)
    assert bytes(tree) == before


def test_add_existing_node() -> None:
    tree = tovu_fdt.Tree()
    tree.add_node("/soc/bus", parents=True)
    with pytest.raises(tovu_fdt.Error, match="already exists") as e:
        tree.add_node("/soc")
    assert e.value.code is tovu_fdt.ErrorCode.EXISTS


def test_size_cap_raises_no_space() -> None:
    tree = tovu_fdt.Tree()
    tree.max_size = 8192
    before = bytes(tree)
    with pytest.raises(tovu_fdt.NoSpaceError):
        tree.set_bytes("/", "big", bytes(10000))
    assert bytes(tree) == before and tree.max_size == 8192


def test_views_of_an_edited_tree_are_stale(vexpress: Path) -> None:
    tree = tovu_fdt.Tree.load(vexpress)
    blob = tree.blob
    node = blob["/chosen"] if "/chosen" in blob else blob.root
    prop = blob.root["model"]
    value = prop.bytes  # a copy: stays valid
    model = bytes(value)
    tree.set_string("/", "model", "edited")
    for use in (lambda: node.name, lambda: node.properties, lambda: prop.as_str(), lambda: bytes(prop),
                lambda: blob.root, lambda: blob.find("/"), lambda: blob.walk(), lambda: node.value("x"),
                lambda: len(prop), lambda: node.path, lambda: prop.bytes):
        with pytest.raises(tovu_fdt.StaleViewError, match="edited after this view was taken"):
            use()
    assert "unreadable" in repr(node) and "unreadable" in repr(prop) and "unreadable" in repr(blob)
    assert value == model
    with pytest.raises(BufferError):
        memoryview(tree.blob.root["model"])  # a tree's bytes are never exported
    assert tree.blob.root["model"].as_str() == "edited"


def test_a_failed_edit_leaves_views_readable() -> None:
    tree = tovu_fdt.Tree()
    tree.set_string("/", "model", "m")
    tree.max_size = 1 << 20
    root = tree.blob.root
    with pytest.raises(tovu_fdt.NoSpaceError):
        tree.set_bytes("/", "big", bytes(2 << 20))  # past the cap: refused, nothing changed
    assert root["model"].as_str() == "m" and "big" not in root


def test_a_blob_keeps_a_dropped_bytearray_alive(vexpress: Path) -> None:
    data = bytearray(vexpress.read_bytes())
    blob = tovu_fdt.Blob(data)
    with pytest.raises(BufferError):
        data.extend(b"more")
    with pytest.raises(BufferError):
        data.clear()
    expected = tree_model(blob)
    del data
    gc.collect()
    assert tree_model(blob) == expected
    nodes = [n for n, _ in blob.walk()]
    del blob
    gc.collect()
    assert nodes[-1].path and nodes[0].properties


def test_closing_a_blob_releases_its_buffer(vexpress: Path) -> None:
    data = bytearray(vexpress.read_bytes())
    with tovu_fdt.Blob(data) as blob:
        root = blob.root
        view = memoryview(root["model"])
        with pytest.raises(BufferError, match="memoryviews of its values"):
            blob.close()
        del view
    data.extend(b"resizable again")
    with pytest.raises(tovu_fdt.StaleViewError, match="closed"):
        root.name
    with pytest.raises(tovu_fdt.StaleViewError):
        blob.walk()


def test_a_rewritten_writable_buffer_is_refused_not_followed(vexpress: Path) -> None:
    data = bytearray(vexpress.read_bytes())
    blob = tovu_fdt.Blob(data)
    root = blob.root
    data[4:8] = (len(data) * 4).to_bytes(4, "big")  # totalsize beyond the buffer
    with pytest.raises(tovu_fdt.BadBlobError, match="rewritten"):
        root.properties
    data[4:8] = len(data).to_bytes(4, "big")
    assert root.properties


def test_views_outlive_their_tree(vexpress: Path) -> None:
    tree = tovu_fdt.Tree.load(vexpress)
    blob = tree.blob
    root = blob.root
    expected = tree_model(blob)
    del tree
    gc.collect()
    assert tree_model(blob) == expected and root["model"].as_str()


def test_tree_from_views_and_copies(vexpress: Path) -> None:
    blob = tovu_fdt.load(vexpress)
    tree = tovu_fdt.Tree(blob)
    copy = tree.copy()
    tree.set_string("/", "model", "changed")
    assert copy.blob.root["model"].as_str() == blob.root["model"].as_str()
    assert tree_model(tovu_fdt.Tree(bytearray(bytes(tree))).blob) == tree_model(tree.blob)
    assert tree_model(tovu_fdt.Tree().blob) == {"/": {}}


def test_save_is_atomic_and_keeps_the_mode(tmp_path: Path, vexpress: Path) -> None:
    tree = tovu_fdt.Tree.load(vexpress)
    tree.set_string("/", "model", "saved")
    target = tmp_path / "board.dtb"
    target.write_bytes(b"old contents")
    target.chmod(0o640)
    tree.save(target)
    assert target.read_bytes() == bytes(tree)
    assert target.stat().st_mode & 0o777 == 0o640
    assert tovu_fdt.load(str(target)).root["model"].as_str() == "saved"
    assert sorted(os.listdir(tmp_path)) == ["board.dtb"]  # no temporary left
    tree.save(os.fsencode(tmp_path / "bytes-name.dtb"))
    assert tovu_fdt.Tree.load(tmp_path / "bytes-name.dtb").blob.root["model"].as_str() == "saved"


def test_a_failed_save_leaves_the_target(tmp_path: Path, vexpress: Path) -> None:
    tree = tovu_fdt.Tree.load(vexpress)
    target = tmp_path / "board.dtb"
    target.mkdir()  # a folder is never replaced
    (target / "inside").write_bytes(b"keep me")
    with pytest.raises(IsADirectoryError) as e:
        tree.save(target)
    assert e.value.filename == str(target)
    assert (target / "inside").read_bytes() == b"keep me"
    assert sorted(os.listdir(tmp_path)) == ["board.dtb"]  # the temporary is removed
    with pytest.raises(FileNotFoundError):
        tree.save(tmp_path / "no-such-folder" / "x.dtb")


def test_overlays_apply_as_one_transaction() -> None:
    overlay = PANEL_OVERLAY.read_bytes()
    tree = panel_base()
    tree.apply_overlays(overlay, tovu_fdt.load(PANEL_OVERLAY), simple_overlay())
    blob = tree.blob
    panel = blob["/panel"]
    assert panel["compatible"].as_strings()[0] == "mitsubishi,aa104xd12"
    backlight = blob.by_phandle(panel["backlight"].as_u32())
    assert backlight is not None and backlight.path == "/backlight"
    assert blob["/soc/lvds@feb90000"]["status"].as_str() == "okay"
    tovu_fdt.Blob(bytes(tree))
    assert PANEL_OVERLAY.read_bytes() == overlay and blob.root["added"].as_str() == "yes"


def test_a_failing_overlay_changes_nothing() -> None:
    panel = bytearray(PANEL_OVERLAY.read_bytes())
    simple = simple_overlay()
    base = tovu_fdt.Tree()  # no labels: the panel's references cannot resolve
    before = bytes(base)
    for overlays, index in (([simple, panel], 1), ([panel], 0), ([simple, b"not a blob"], 1),
                            ([simple, simple, b"\0" * 64], 2)):
        with pytest.raises(tovu_fdt.OverlayError, match=rf"^overlay {index}: ") as e:
            base.apply_overlays(*overlays)
        assert e.value.index == index and isinstance(e.value.code, tovu_fdt.ErrorCode)
        assert bytes(base) == before
    assert bytes(panel) == PANEL_OVERLAY.read_bytes()
    with pytest.raises(tovu_fdt.OverlayError, match=r"overlay 0 \(.*salvator-panel.*\)"):
        base.apply_overlays(tovu_fdt.load(PANEL_OVERLAY))
    base.apply_overlays(simple)
    assert base.blob.root["added"].as_str() == "yes"
