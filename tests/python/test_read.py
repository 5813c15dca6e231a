"""Reading: the corpus through the binding against the C++ API, lookups,
typed values and their refusals, bad input."""
from __future__ import annotations

import mmap
import os
import random
import struct
import subprocess
from pathlib import Path

import pytest

import tovu_fdt
from conftest import BLOBS, CORPUS, listing

CXX_LISTING = os.environ.get("TOVU_CXX_LISTING")


@pytest.mark.skipif(not CXX_LISTING, reason="TOVU_CXX_LISTING names the C++ listing tool (set by CTest)")
def test_every_corpus_walk_equals_the_cxx_walk() -> None:
    assert CXX_LISTING
    cxx = subprocess.run([CXX_LISTING, *map(str, BLOBS)], capture_output=True, text=True, check=True).stdout
    ours = "".join(listing(tovu_fdt.load(p), str(p)) for p in BLOBS)
    assert ours == cxx


def test_every_buffer_kind_reads_the_same(corpus_blob: Path) -> None:
    data = corpus_blob.read_bytes()
    expected = listing(tovu_fdt.Blob(data), "x")
    with open(corpus_blob, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        for buffer in (bytearray(data), memoryview(data), mapped, data + b"trailing bytes"):
            with tovu_fdt.Blob(buffer) as blob:
                assert listing(blob, "x") == expected
    assert listing(tovu_fdt.Blob.unchecked(data), "x") == expected


def test_nodes_know_their_relatives(corpus_blob: Path) -> None:
    blob = tovu_fdt.load(corpus_blob)
    for node, depth in blob.walk():
        found = blob.find(node.path)
        assert found == node and found.depth == depth
        assert blob[node.path] == node
        if depth == 0:
            assert node.parent is None and node.path == "/"
        else:
            parent = node.parent
            assert parent is not None and node in parent.children
            assert parent.child(node.name).name == node.name
        assert [p.name for p in node.properties] == [p.name for p in blob[node.path].properties]
        if node.phandle is not None:
            assert blob.by_phandle(node.phandle) == node
        for p in node.properties:
            assert p.name in node and node[p.name].offset == p.offset
            assert node.value(p.name) == bytes(node[p.name])


def test_paths_of_children_and_search_results_agree(vexpress: Path) -> None:
    blob = tovu_fdt.load(vexpress)
    for node, _ in blob.walk():
        for child in node.children:
            # A child made from a walked node carries a path built from its
            # parent's; a fresh lookup computes it from the blob.
            assert child.path == blob.find(child.path).path  # type: ignore[union-attr]
            assert child.depth == node.depth + 1 and child.parent == node
    compatible = blob.root["compatible"].as_strings()[0]
    assert blob.by_compatible(compatible) == [blob.root]
    assert blob.by_compatible("no,such-device") == []


def test_lookups_that_find_nothing(vexpress: Path) -> None:
    blob = tovu_fdt.load(vexpress)
    root = blob.root
    assert blob.find("/no/such/node") is None and blob.find("no-such-alias") is None
    assert blob.by_phandle(0) is None and blob.by_phandle(0xFFFFFFFF) is None and blob.by_phandle(-3) is None
    assert blob.by_phandle(0x7FFFFFF0) is None and blob.by_phandle(2**70) is None
    assert "/no/such/node" not in blob and "/" in blob
    with pytest.raises(tovu_fdt.NotFoundError, match=r"/no/such/node: no such node") as e:
        blob["/no/such/node"]
    assert isinstance(e.value, KeyError) and e.value.code is tovu_fdt.ErrorCode.NOTFOUND
    with pytest.raises(KeyError, match=r'/: no property "no-such-property"'):
        root["no-such-property"]
    with pytest.raises(tovu_fdt.NotFoundError):
        root.value("no-such-property")
    with pytest.raises(tovu_fdt.NotFoundError, match=r'no node "nothing/here" below it'):
        root.child("nothing/here")
    sentinel = object()
    assert root.get("no-such-property") is None and root.get("no-such-property", sentinel) is sentinel
    assert "no-such-property" not in root


def test_aliases_lead_paths(vexpress: Path) -> None:
    blob = tovu_fdt.load(vexpress)
    aliases = blob["/aliases"]
    assert aliases.properties, "the corpus blob has aliases"
    for alias in aliases.properties:
        assert blob.find(alias.name) == blob[alias.as_str()]
    # Many lookups are answered from the path index: the same nodes.
    paths = [n.path for n, _ in blob.walk()]
    assert [blob[p] for p in paths] == [n for n, _ in blob.walk()]
    # A name without its unit address matches one with it.
    with_unit = next(n for n, _ in blob.walk() if n.unit_address and n.depth == 1)
    assert blob.find("/" + with_unit.base_name) is not None


def make_value_blob() -> tovu_fdt.Blob:
    b = tovu_fdt.Builder()
    with b.node(""):
        b.u32("#address-cells", 2).u32("#size-cells", 1)
        b.string("str", "hello").strings("list", ["a", "", "bc"]).bytes("nonul", b"abc")
        b.u32("one", 0xDEADBEEF).u64("wide", 0x0123456789ABCDEF).cells("three", [1, 2, 0xFFFFFFFF])
        b.empty("flag").bytes("odd", b"\x01\x02\x03\x04\x05")
        with b.node("dev@1000"):
            b.cells("reg", [0x1, 0x1000, 0x100, 0x0, 0x2000, 0x200])
        with b.node("bad@0"):
            b.cells("reg", [1, 2])
        with b.node("bare"):  # no cell counts: 2 and 1, as the Devicetree Specification says
            with b.node("dev@1"):
                b.cells("reg", [0, 1, 0x20])
        with b.node("bus"):
            b.u32("#address-cells", 3).u32("#size-cells", 0)
            with b.node("wide@0"):
                b.cells("reg", [0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 7, 8, 9])
    return tovu_fdt.Blob(b.finish())


@pytest.mark.parametrize(
    "name, reader, expected",
    [
        ("str", "as_str", "hello"),
        ("list", "as_strings", ["a", "", "bc"]),
        ("str", "as_strings", ["hello"]),
        ("flag", "as_strings", []),
        ("list", "as_str", "a"),
        ("one", "as_u32", 0xDEADBEEF),
        ("wide", "as_u64", 0x0123456789ABCDEF),
        ("three", "as_cells", [1, 2, 0xFFFFFFFF]),
        ("flag", "as_cells", []),
        ("wide", "as_cells", [0x01234567, 0x89ABCDEF]),
    ],
)
def test_typed_values(name: str, reader: str, expected: object) -> None:
    assert getattr(make_value_blob().root[name], reader)() == expected


@pytest.mark.parametrize(
    "name, reader, message",
    [
        ("nonul", "as_str", r'/: property "nonul": its value is 3 bytes, not a NUL-terminated string'),
        ("flag", "as_str", r"its value is 0 bytes, not a NUL-terminated string"),
        ("nonul", "as_strings", r'property "nonul": its value is not a string list'),
        ("odd", "as_u32", r'/: property "odd": its value is 5 bytes, not 4'),
        ("one", "as_u64", r"its value is 4 bytes, not 8"),
        ("odd", "as_cells", r"its value is 5 bytes, not a multiple of 4"),
    ],
)
def test_typed_values_refuse_wrong_forms(name: str, reader: str, message: str) -> None:
    with pytest.raises(ValueError, match=message) as e:
        getattr(make_value_blob().root[name], reader)()
    assert isinstance(e.value, tovu_fdt.BadValueError) and e.value.code is tovu_fdt.ErrorCode.BADVALUE


def test_reg_by_the_parents_cell_counts() -> None:
    blob = make_value_blob()
    assert blob["/dev@1000"].reg() == [(0x1_0000_1000, 0x100), (0x2000, 0x200)]
    entry = blob["/dev@1000"].reg()[0]
    assert (entry.address, entry.size) == (0x100001000, 0x100)
    # Three address cells and no size cells: addresses beyond 64 bits.
    assert blob["/bus/wide@0"].reg() == [((2**96 - 1), 0), ((7 << 64) | (8 << 32) | 9, 0)]
    assert blob["/bare/dev@1"].reg() == [(1, 0x20)]
    assert (blob["/bare"].address_cells, blob["/bare"].size_cells) == (2, 1)
    with pytest.raises(ValueError, match=r'/bad@0: property "reg": its 8 bytes are not a whole number of entries'):
        blob["/bad@0"].reg()
    with pytest.raises(tovu_fdt.NotFoundError, match='no property "reg"'):
        blob["/bus"].reg()
    with pytest.raises(tovu_fdt.NotFoundError):
        blob.root.reg()


def test_property_views(vexpress: Path) -> None:
    data = bytearray(vexpress.read_bytes())
    blob = tovu_fdt.Blob(data)
    model = blob.root["model"]
    assert model.bytes == bytes(model) and isinstance(model.bytes, bytes)
    view = memoryview(model)
    assert view.readonly and view.tobytes() == bytes(model) and len(model) == len(bytes(model))
    assert model.node == blob.root and model.name == "model"
    assert "model" in repr(model) and repr(blob.root) == "<tovu_fdt.Node '/'>"
    # memoryview(prop) views the caller's own buffer: no copy.
    start = data.find(bytes(model))
    data[start] ^= 0x20
    assert view.tobytes()[0] == data[start] and model.bytes[0] == data[start]


def test_header_fields(vexpress: Path) -> None:
    data = vexpress.read_bytes()
    blob = tovu_fdt.Blob(data + b"\0" * 64)
    magic, total, *_, version, _last, cpu = struct.unpack_from(">8I", data)[:8]
    assert (blob.size, len(blob), blob.version, blob.boot_cpu) == (total, total, version, cpu)
    assert bytes(blob) == data[:total] and blob.file is None
    assert tovu_fdt.load(vexpress).file == str(vexpress)


def corrupted(data: bytes, rng: random.Random) -> bytes:
    buf = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        buf[rng.randrange(len(buf))] = rng.randrange(256)
    return bytes(buf)


def bad_inputs() -> list[tuple[str, bytes]]:
    data = (CORPUS / "vexpress-v2p-ca9.dtb").read_bytes()
    header = bytearray(data[:40])
    huge_total = bytearray(data)
    huge_total[4:8] = struct.pack(">I", 0xFFFFFFFF)
    huge_struct = bytearray(data)
    huge_struct[36:40] = struct.pack(">I", 0x7FFFFFF0)
    far_strings = bytearray(data)
    far_strings[12:16] = struct.pack(">I", 0xFFFFFF00)
    rng = random.Random(20)
    return [
        ("empty", b""),
        ("magic only", data[:4]),
        ("header only", bytes(header)),
        ("truncated", data[: len(data) // 2]),
        ("one byte short", data[:-1]),
        ("zeros", bytes(4096)),
        ("random", rng.randbytes(4096)),
        ("huge totalsize", bytes(huge_total)),
        ("huge structure size", bytes(huge_struct)),
        ("strings far away", bytes(far_strings)),
    ]


@pytest.mark.parametrize("name, data", bad_inputs(), ids=[n for n, _ in bad_inputs()])
def test_bad_input_raises(name: str, data: bytes, tmp_path: Path) -> None:
    with pytest.raises(tovu_fdt.BadBlobError):
        tovu_fdt.Blob(data)
    with pytest.raises(tovu_fdt.BadBlobError):
        tovu_fdt.Tree(data)
    path = tmp_path / "bad.dtb"
    path.write_bytes(data)
    # A file is read header first: one claiming 4 GiB is refused before any reading.
    refusal = tovu_fdt.NoSpaceError if name == "huge totalsize" else tovu_fdt.BadBlobError
    with pytest.raises(refusal, match=str(path)):
        tovu_fdt.load(path)
    with pytest.raises(refusal, match=str(path)):
        tovu_fdt.Tree.load(path)


def test_unchecked_damaged_blobs_never_crash() -> None:
    """Bit flips in trusted-looking blobs: an exception or an answer, never a crash."""
    rng = random.Random(7)
    sources = [p.read_bytes() for p in BLOBS[:4]]
    for _ in range(300):
        data = corrupted(rng.choice(sources), rng)
        try:
            blob = tovu_fdt.Blob.unchecked(data)
            for node, _ in blob.walk():
                node.name, node.phandle, node.children
                for p in node.properties:
                    p.name, bytes(p), node.value(p.name)
                node.path, node.depth
            blob.find("/chosen"), blob.by_phandle(1), blob.reservations, blob.by_compatible("arm,vexpress")
        except tovu_fdt.Error:
            pass


def test_files_that_cannot_be_read(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError) as e:
        tovu_fdt.load(tmp_path / "missing.dtb")
    assert e.value.filename == str(tmp_path / "missing.dtb")
    with pytest.raises(IsADirectoryError):
        tovu_fdt.load(tmp_path)
    with pytest.raises(TypeError):
        tovu_fdt.load(42)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        tovu_fdt.Blob("not a buffer")  # type: ignore[arg-type]


def test_load_reads_no_more_than_its_limit(tmp_path: Path, vexpress: Path) -> None:
    size = vexpress.stat().st_size
    with pytest.raises(tovu_fdt.NoSpaceError, match=rf"above the reading limit of {size - 1} bytes") as e:
        tovu_fdt.load(vexpress, max_size=size - 1)
    assert e.value.code is tovu_fdt.ErrorCode.TOO_LARGE and str(vexpress) in str(e.value)
    with pytest.raises(tovu_fdt.NoSpaceError):
        tovu_fdt.Tree.load(vexpress, max_size=1024)
    # Exactly totalsize bytes are read: trailing bytes in the file are not part of the blob.
    padded = tmp_path / "padded.dtb"
    padded.write_bytes(vexpress.read_bytes() + b"\xff" * 100)
    assert len(tovu_fdt.load(padded)) == size and bytes(tovu_fdt.load(padded)) == vexpress.read_bytes()


def test_errors_are_one_family_and_pickle() -> None:
    import pickle

    blob = tovu_fdt.Blob((CORPUS / "vexpress-v2p-ca9.dtb").read_bytes())
    try:
        blob.root["no-such"]
    except tovu_fdt.Error as e:
        again = pickle.loads(pickle.dumps(e))
        assert type(again) is tovu_fdt.NotFoundError and again.code is e.code and str(again) == str(e)
    err = tovu_fdt.OverlayError("overlay 2: why", tovu_fdt.ErrorCode.BADOVERLAY, 2)
    again = pickle.loads(pickle.dumps(err))
    assert (again.index, again.code, str(again)) == (2, tovu_fdt.ErrorCode.BADOVERLAY, "overlay 2: why")
    for cls in (tovu_fdt.NotFoundError, tovu_fdt.BadBlobError, tovu_fdt.BadValueError, tovu_fdt.NoSpaceError,
                tovu_fdt.StaleViewError, tovu_fdt.OverlayError, tovu_fdt.CompileError):
        assert issubclass(cls, tovu_fdt.Error) and cls.__module__ == "tovu_fdt"
    assert issubclass(tovu_fdt.NotFoundError, KeyError) and issubclass(tovu_fdt.BadValueError, ValueError)
