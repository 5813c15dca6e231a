"""Builds a small board's blob front to back and prints what it holds.

    python3 build_blob.py board.dtb
"""
import sys

import tovu_fdt


def build() -> bytes:
    b = tovu_fdt.Builder()
    b.reserve(0x8F000000, 0x100000)
    with b.node(""):
        b.string("model", "acme,tiny-board").strings("compatible", ["acme,tiny-board", "acme,soc"])
        b.u32("#address-cells", 1).u32("#size-cells", 1)
        with b.node("chosen"):
            b.string("stdout-path", "serial0:115200n8")
        with b.node("aliases"):
            b.string("serial0", "/soc/serial@10000000")
        with b.node("memory@80000000"):
            b.string("device_type", "memory").cells("reg", [0x80000000, 0x10000000])
        with b.node("soc"):
            b.u32("#address-cells", 1).u32("#size-cells", 1).empty("ranges")
            with b.node("serial@10000000"):
                b.string("compatible", "ns16550a").cells("reg", [0x10000000, 0x100]).string("status", "okay")
    return b.finish()


def main(target: str) -> int:
    data = build()
    with open(target, "wb") as f:
        f.write(data)
    blob = tovu_fdt.Blob(data)
    console = blob.find("serial0")
    print("console:", console.path if console else "(none)")
    for node, depth in blob.walk():
        print("  " * depth + (node.name or "/"))
    for r in blob.reservations:
        print(f"reserved: {r.address:#x} size {r.size:#x}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: build_blob.py OUT.dtb")
    sys.exit(main(sys.argv[1]))
