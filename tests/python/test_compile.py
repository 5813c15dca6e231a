"""tovu_fdt.compile(): source text or files to a Tree; diagnostics with
their file, line and column."""
from __future__ import annotations

import warnings
from pathlib import Path

import pytest

import tovu_fdt
from conftest import PANEL_OVERLAY

BOARD = """/dts-v1/;
/memreserve/ 0x8f000000 0x100000;
/ {
    model = "acme,board";
    #address-cells = <1>;
    #size-cells = <1>;
    aliases { serial0 = &uart; };
    uart: serial@1000 {
        compatible = "ns16550a";
        reg = <0x1000 0x100>;
        clocks = <&clk>;
    };
    clk: clock { #clock-cells = <0>; };
};
"""


def test_compile_text_to_a_tree() -> None:
    tree = tovu_fdt.compile(BOARD)
    blob = tree.blob
    assert blob.reservations == [(0x8F000000, 0x100000)]
    uart = blob.find("serial0")
    assert uart is not None and uart.path == "/serial@1000" and uart.reg() == [(0x1000, 0x100)]
    clock = blob.by_phandle(uart["clocks"].as_u32())
    assert clock is not None and clock.path == "/clock"
    tree.set_string("/", "model", "edited")  # an ordinary, editable Tree
    assert tovu_fdt.compile(BOARD.encode()).blob.root["model"].as_str() == "acme,board"


def test_compile_files_with_includes(tmp_path: Path) -> None:
    (tmp_path / "inc").mkdir()
    (tmp_path / "inc" / "soc.dtsi").write_text('/ { soc { compatible = "acme,soc"; }; };\n')
    main = tmp_path / "board.dts"
    main.write_text('/dts-v1/;\n/include/ "soc.dtsi"\n/ { model = "m"; };\n')
    tree = tovu_fdt.compile(main, include_dirs=[tmp_path / "inc"])
    assert tree.blob["/soc"]["compatible"].as_str() == "acme,soc"
    with pytest.raises(tovu_fdt.CompileError, match=r"soc\.dtsi"):
        tovu_fdt.compile(main)
    with pytest.raises(FileNotFoundError):
        tovu_fdt.compile(tmp_path / "missing.dts")


def test_compile_errors_carry_positions() -> None:
    with pytest.raises(tovu_fdt.CompileError) as e:
        tovu_fdt.compile("/dts-v1/;\n/ {\n  model = <1 2;\n};\n", "board.dts")
    err = e.value
    assert (err.file, err.line, err.column) == ("board.dts", 3, 15)
    assert str(err).startswith("board.dts:3:15: error: ")
    assert str(err).splitlines()[1:] == ["  model = <1 2;", "              ^"]
    first = err.diagnostics[0]
    assert (first.severity, first.line, first.column, first.source_line) == ("error", 3, 15, "  model = <1 2;")
    assert isinstance(err, tovu_fdt.Error) and err.code is tovu_fdt.ErrorCode.BADVALUE
    with pytest.raises(tovu_fdt.CompileError, match=r"<string>:\d+:\d+: error: .*undefined"):
        tovu_fdt.compile("/dts-v1/;\n/ { a = <&nowhere>; };\n")


def test_compile_warnings() -> None:
    source = "/dts-v1/;\n/ { node@1 { }; };\n"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tovu_fdt.compile(source)
    assert [w.category for w in caught] == [tovu_fdt.CompileWarning]
    assert "<string>:2:5: warning:" in str(caught[0].message) and "[-Wunit-address-without-reg]" in str(caught[0].message)
    with pytest.raises(tovu_fdt.CompileError, match="unit-address-without-reg"):
        tovu_fdt.compile(source, warnings_are_errors=True)


def test_compiled_overlay_applies_like_the_corpus_one() -> None:
    base = tovu_fdt.compile(
        "/dts-v1/;\n/ { backlight: backlight { compatible = \"pwm-backlight\"; };\n"
        "soc { lvds0: lvds@feb90000 { status = \"disabled\"; ports { port@0 { endpoint { }; }; port@1 { reg = <1>; }; }; }; }; };\n",
        symbols=True,
    )
    base.apply_overlays(PANEL_OVERLAY.read_bytes())
    assert base.blob["/soc/lvds@feb90000"]["status"].as_str() == "okay"
    overlay = tovu_fdt.compile('/dts-v1/;\n/plugin/;\n&backlight { brightness = <7>; };\n')
    base.apply_overlays(bytes(overlay))
    assert base.blob["/backlight"]["brightness"].as_u32() == 7


def test_compile_argument_errors() -> None:
    with pytest.raises(TypeError):
        tovu_fdt.compile(42)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="list of str"):
        tovu_fdt.compile(BOARD, include_dirs="one-dir")  # type: ignore[arg-type]
