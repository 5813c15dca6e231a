"""A fuzz-style soak of the binding: thousands of random and damaged blobs,
read every way the binding allows, and random edit sequences and overlays
on trees, all in one process. Every call must answer or raise
tovu_fdt.Error (or a documented OverflowError/TypeError); a crash, a
sanitizer report or any other exception fails the run.

Run it against the module built with AddressSanitizer (the asan preset),
the sanitizers' runtimes loaded first:

    cmake --preset asan -DTOVU_PYTHON=ON && cmake --build --preset asan -j 6
    LD_PRELOAD=$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so) \\
    ASAN_OPTIONS=detect_leaks=0 PYTHONPATH=build-asan/python \\
        /usr/bin/python3 tests/python/soak.py --rounds 20000

The test command runs a short round (ctest's python_soak_short).
"""
from __future__ import annotations

import argparse
import random
import struct
import sys
from collections import Counter
from pathlib import Path

import tovu_fdt
from conftest import panel_base

HERE = Path(__file__).resolve().parent
CORPUS = HERE.parent / "data" / "corpus"


def damaged(rng: random.Random, data: bytes) -> bytes:
    """A blob with a few kinds of damage: flips, cuts, header lies."""
    buf = bytearray(data)
    kind = rng.randrange(5)
    if kind == 0:
        for _ in range(rng.randint(1, 16)):
            buf[rng.randrange(len(buf))] = rng.randrange(256)
    elif kind == 1:
        buf = buf[: rng.randrange(len(buf))]
    elif kind == 2 and len(buf) >= 40:
        field = rng.randrange(10)
        value = rng.choice([0, 1, 0xFFFFFFFF, 0x7FFFFFFF, len(buf), len(buf) + 4, rng.getrandbits(32)])
        buf[4 * field:4 * field + 4] = struct.pack(">I", value)
    elif kind == 3:
        at = rng.randrange(len(buf))
        buf[at:at] = rng.randbytes(rng.randint(1, 64))
    else:
        buf = bytearray(rng.randbytes(rng.randint(0, 512)))
    return bytes(buf)


def random_built(rng: random.Random) -> bytes:
    """A sound blob of random shape, made with the Builder."""
    b = tovu_fdt.Builder(initial_size=rng.choice([256, 4096]))
    for _ in range(rng.randint(0, 3)):
        b.reserve(rng.getrandbits(64), rng.getrandbits(32) + 1)

    def fill(depth: int) -> None:
        for _ in range(rng.randint(0, 4)):
            name = rng.choice(["reg", "compatible", "status", "#address-cells", "#size-cells", "x", "phandle"])
            choice = rng.randrange(4)
            if choice == 0:
                b.cells(name, [rng.getrandbits(32) for _ in range(rng.randint(0, 6))])
            elif choice == 1:
                b.string(name, rng.choice(["okay", "disabled", "acme,dev", ""]))
            elif choice == 2:
                b.bytes(name, rng.randbytes(rng.randint(0, 40)))
            else:
                b.u32(name, rng.choice([0, 1, 2, 3, 4, 5, rng.getrandbits(32)]))
        if depth < 4:
            for i in range(rng.randint(0, 3)):
                with b.node(rng.choice(["dev", "bus", "cpu"]) + rng.choice(["", f"@{i:x}"])):
                    fill(depth + 1)

    with b.node(""):
        fill(0)
    return b.finish()


def read_everything(blob: tovu_fdt.Blob, rng: random.Random) -> None:
    nodes = blob.walk()
    for node, depth in rng.sample(nodes, min(len(nodes), 40)):
        node.name, node.unit_address, node.phandle, node.offset
        node.path, node.depth, node.parent, node.children
        for p in node.properties:
            bytes(p), p.name, len(p), node.value(p.name), p.name in node
            for read in (p.as_str, p.as_strings, p.as_u32, p.as_u64, p.as_cells):
                try:
                    read()
                except tovu_fdt.BadValueError:
                    pass
        for query in (node.reg, lambda: node.address_cells, lambda: node.size_cells, lambda: node.child("dev")):
            try:
                query()
            except tovu_fdt.Error:
                pass
    for path in ("/", "/chosen", "serial0", "/dev@0/bus", "", "nosuch"):
        blob.find(path)
    for ph in (1, 2, 3, 0x10, 0xFFFFFFFE):
        blob.by_phandle(ph)
    blob.by_compatible("acme,dev"), blob.reservations, bytes(blob)


def random_edit(rng: random.Random, tree: tovu_fdt.Tree, paths: list[str]) -> None:
    path = rng.choice(paths + ["/", "/new", "/new/child@1", "relative", "/x/y/z"])
    op = rng.randrange(10)
    if op == 0:
        tree.add_node(path, parents=rng.random() < 0.5)
    elif op == 1:
        tree.delete_node(path)
    elif op == 2:
        tree.rename_node(path, rng.choice(["renamed", "dev@2", "a"]))
    elif op == 3:
        tree.set_bytes(path, rng.choice(["p", "reg", "status"]), rng.randbytes(rng.randint(0, 300)))
    elif op == 4:
        tree.set_strings(path, "compatible", [rng.choice(["a", "b,c"]) for _ in range(rng.randint(0, 3))])
    elif op == 5:
        tree.delete_property(path, rng.choice(["p", "reg", "status", "compatible"]))
    elif op == 6:
        tree.add_reservation(rng.getrandbits(64), rng.getrandbits(20))
    elif op == 7:
        tree.remove_reservation(rng.randrange(4))
    elif op == 8:
        tree.pack()
    else:
        tree.set_cells(path, "reg", [rng.getrandbits(32) for _ in range(rng.randint(0, 4))])


def soak(rounds: int, seed: int) -> Counter[str]:
    rng = random.Random(seed)
    sources = [p.read_bytes() for p in sorted(CORPUS.glob("*.dtb"))]
    overlay = (CORPUS / "salvator-panel-aa104xd12.dtbo").read_bytes()
    outcomes: Counter[str] = Counter()
    for _ in range(rounds):
        source = rng.choice(sources) if rng.random() < 0.7 else random_built(rng)
        data = damaged(rng, source) if rng.random() < 0.8 else source
        try:
            blob = tovu_fdt.Blob(bytearray(data) if rng.random() < 0.3 else data)
            read_everything(blob, rng)
            outcomes["checked"] += 1
        except tovu_fdt.Error:
            outcomes["refused"] += 1
        try:
            read_everything(tovu_fdt.Blob.unchecked(data), rng)
            outcomes["unchecked read"] += 1
        except tovu_fdt.Error:
            outcomes["unchecked raised"] += 1
        try:
            # Now and then a base that the panel overlay's labels resolve in.
            tree = panel_base() if rng.random() < 0.15 else tovu_fdt.Tree(data)
        except tovu_fdt.Error:
            continue
        view = tree.blob
        paths = [n.path for n, _ in view.walk()][:40]
        for _ in range(rng.randint(1, 25)):
            before = bytes(tree)
            try:
                random_edit(rng, tree, paths)
                outcomes["edit done"] += 1
            except (tovu_fdt.Error, OverflowError):
                assert bytes(tree) == before, "a failed edit changed the tree"
                outcomes["edit refused"] += 1
        before = bytes(tree)
        try:
            tree.apply_overlays(damaged(rng, overlay) if rng.random() < 0.7 else overlay)
            outcomes["overlay applied"] += 1
        except tovu_fdt.OverlayError:
            assert bytes(tree) == before, "a failed overlay changed the tree"
            outcomes["overlay refused"] += 1
        try:
            view.root.name
        except tovu_fdt.StaleViewError:
            outcomes["stale"] += 1
        tovu_fdt.Blob(bytes(tree))  # whatever happened, the tree is sound
    return outcomes


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=20)
    args = parser.parse_args(argv)
    outcomes = soak(args.rounds, args.seed)
    print(f"soak: {args.rounds} rounds, seed {args.seed}: " + ", ".join(f"{k} {v}" for k, v in sorted(outcomes.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
