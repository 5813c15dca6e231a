"""Building blobs front to back with tovu_fdt.Builder."""
from __future__ import annotations

import pytest

import tovu_fdt
from conftest import tree_model


def test_builder_makes_the_blob_it_describes() -> None:
    b = tovu_fdt.Builder(initial_size=64)  # grows as needed
    b.reserve(0x8F000000, 0x100000).reserve(0x1000, 0x10)
    with b.node("") as root:
        assert root is b
        b.string("model", "acme,board").strings("compatible", ["acme,board", "acme,soc"])
        b.u32("#address-cells", 1).u32("#size-cells", 1)
        with b.node("soc"):
            b.u32("#address-cells", 1).u32("#size-cells", 1).empty("ranges").u64("wide", 1 << 33).bytes("raw", memoryview(b"\x01\x02"))
            for i in range(50):
                with b.node(f"serial@{0x1000 * i:x}"):
                    b.cells("reg", [0x1000 * i, 0x100]).string("status", "okay" if i % 2 else "disabled")
    data = b.finish()
    blob = tovu_fdt.Blob(data)
    assert blob.reservations == [(0x8F000000, 0x100000), (0x1000, 0x10)]
    assert blob.root["compatible"].as_strings() == ["acme,board", "acme,soc"]
    assert blob["/soc"]["wide"].as_u64() == 1 << 33 and bytes(blob["/soc"]["raw"]) == b"\x01\x02"
    assert len(blob["/soc"].children) == 50
    assert blob["/soc/serial@3000"].reg() == [(0x3000, 0x100)]
    assert [n.path for n in blob.by_compatible("acme,soc")] == ["/"]


def test_finish_tree_is_editable() -> None:
    b = tovu_fdt.Builder()
    with b.node(""):
        b.string("model", "m")
    tree = b.finish_tree()
    tree.set_u32("/", "x", 7)
    assert tree_model(tree.blob) == {"/": {"model": b"m\0", "x": b"\0\0\0\x07"}}


@pytest.mark.parametrize(
    "steps, message",
    [
        (lambda b: b.finish(), r"FDT_ERR_BADSTATE"),  # no node at all
        (lambda b: (b.node("").__enter__(), b.finish()), r"FDT_ERR_BADSTATE"),  # a node left open
        (lambda b: b.string("outside", "x"), r"FDT_ERR_BADSTATE"),  # a property before any node
        (lambda b: b.reserve(0x1000, 0), r"FDT_ERR_BADVALUE"),
    ],
)
def test_builder_refusals(steps, message) -> None:  # type: ignore[no-untyped-def]
    with pytest.raises(tovu_fdt.Error, match=message):
        steps(tovu_fdt.Builder())


def test_builder_errors_raise_at_once_and_stick() -> None:
    b = tovu_fdt.Builder()
    with pytest.raises(tovu_fdt.BadValueError, match=r'property "bad": the property value is malformed'):
        with b.node(""):
            b.string("bad", "nul\0inside")
    with pytest.raises(tovu_fdt.BadValueError):
        b.finish()
    with pytest.raises(tovu_fdt.Error, match="out of order"):
        tovu_fdt.Builder().node("").__exit__(None, None, None)  # closed before it was opened


def test_reservations_after_a_node_are_refused() -> None:
    b = tovu_fdt.Builder()
    with b.node(""):
        pass
    with pytest.raises(tovu_fdt.Error, match="FDT_ERR_BADSTATE"):
        b.reserve(0x1000, 0x10)
