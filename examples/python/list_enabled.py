"""Lists the enabled nodes of a blob that have a "reg", with its entries
(address+size), decoded by their parent's cell counts.

    python3 list_enabled.py board.dtb
"""
import sys

import tovu_fdt


def main(path: str) -> int:
    blob = tovu_fdt.load(path)  # checked in full
    print("model:", blob.root["model"].as_str() if "model" in blob.root else "(none)")
    for node, depth in blob.walk():
        status = node.get("status")
        if depth == 0 or (status is not None and status.as_str() not in ("okay", "ok")):
            continue
        if "reg" not in node:
            continue
        try:
            reg = ", ".join(f"{r.address:#x}+{r.size:#x}" for r in node.reg())
        except tovu_fdt.BadValueError as e:
            reg = f"(bad reg: {e})"
        print(f"{node.path}: {reg}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: list_enabled.py BLOB")
    sys.exit(main(sys.argv[1]))
