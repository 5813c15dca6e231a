"""Sets /chosen's boot arguments and adds a reserved-memory region, then
saves the blob atomically.

    python3 set_bootargs.py board.dtb board-new.dtb "console=ttyS0,115200"
"""
import sys

import tovu_fdt


def cells(value: int, count: int) -> list[int]:
    """value as count big-endian 32-bit cells."""
    return [(value >> (32 * i)) & 0xFFFFFFFF for i in reversed(range(count))]


def main(source: str, target: str, bootargs: str) -> int:
    tree = tovu_fdt.Tree.load(source)
    if "/chosen" not in tree.blob:
        tree.add_node("/chosen")
    tree.set_string("/chosen", "bootargs", bootargs)

    if "/reserved-memory" not in tree.blob:
        root = tree.blob.root
        address_cells, size_cells = root.address_cells, root.size_cells
        tree.add_node("/reserved-memory")
        tree.set_u32("/reserved-memory", "#address-cells", address_cells)
        tree.set_u32("/reserved-memory", "#size-cells", size_cells)
        tree.set_empty("/reserved-memory", "ranges")
    # Views of the tree go stale at its next edit: read what is needed first.
    parent = tree.blob["/reserved-memory"]
    reg = cells(0x8F000000, parent.address_cells) + cells(0x100000, parent.size_cells)
    region = "/reserved-memory/ramoops@8f000000"
    tree.add_node(region)
    tree.set_cells(region, "reg", reg)
    tree.set_string(region, "compatible", "ramoops")
    tree.set_empty(region, "no-map")
    tree.save(target)

    saved = tovu_fdt.load(target)
    print("bootargs:", saved["/chosen"]["bootargs"].as_str())
    for entry in saved[region].reg():
        print(f"ramoops: {entry.address:#x} size {entry.size:#x}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: set_bootargs.py IN.dtb OUT.dtb BOOTARGS")
    sys.exit(main(*sys.argv[1:]))
