"""Applies overlays to a base blob, all or none: on any failure nothing is
written and the message names the overlay that failed.

    python3 apply_overlays.py board.dtb board-full.dtb panel.dtbo camera.dtbo
"""
import sys

import tovu_fdt


def main(base: str, target: str, overlays: list[str]) -> int:
    tree = tovu_fdt.Tree.load(base)
    try:
        tree.apply_overlays(*(tovu_fdt.load(path) for path in overlays))
    except tovu_fdt.OverlayError as e:
        print(f"apply_overlays: {e}", file=sys.stderr)
        print(f"apply_overlays: nothing applied, {target} not written", file=sys.stderr)
        return 1
    tree.save(target)
    print(f"applied {len(overlays)} overlay(s): {target}, {len(bytes(tree))} bytes")
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit("usage: apply_overlays.py BASE.dtb OUT.dtb OVERLAY.dtbo...")
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
