"""The Python binding against a plain-Python blob reader (plain_parser.py,
written with struct as pure-Python devicetree libraries are), in one run:

- walk: open the blob, then visit every node and every property's name and value
  (and, as the floor, the same visit of a tree already parsed into Python objects);
- every path: open the blob, then look up every node's path;
- every value: open the blob, then read every property's value by name,
  node by node in a walk;
- one value: node.value(name) per call against a Python dict lookup;
- edit cycle: open for editing, set "bootargs", add a node with "reg", write
  the blob back.

Medians of --rounds rounds, each on the largest corpus blob and on a blob
--scale times its size (every-path lookups must stay linear in the blob's
size). Run by hand (after building the module, e.g. the host preset):

    PYTHONPATH=build/python /usr/bin/python3 bench/python/bench_binding.py

The test command runs it once with --quick so that it keeps working.
"""
from __future__ import annotations

import argparse
import gc
import statistics
import sys
import time
from pathlib import Path
from typing import Callable

import plain_parser as plain

import tovu_fdt

CORPUS = Path(__file__).resolve().parents[2] / "tests" / "data" / "corpus"


def median_seconds(work: Callable[[], object], rounds: int) -> float:
    times = []
    for _ in range(rounds):
        gc.collect()
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def scaled(data: bytes, copies: int) -> bytes:
    """A blob holding the tree's root properties and `copies` copies of its children."""
    blob = tovu_fdt.Blob(data)
    b = tovu_fdt.Builder(initial_size=len(data) * copies + 4096)
    for r in blob.reservations:
        b.reserve(r.address, r.size)

    def copy(node: tovu_fdt.Node) -> None:
        for p in node.properties:
            b.bytes(p.name, p.bytes)
        for child in node.children:
            with b.node(child.name):
                copy(child)

    with b.node(""):
        for p in blob.root.properties:
            b.bytes(p.name, p.bytes)
        for i in range(copies):
            with b.node(f"copy@{i}"):
                copy(blob.root)
    return b.finish()


# ---- the work, both ways -----------------------------------------------------

def walk_binding(data: bytes) -> int:
    count = 0
    for node, _depth in tovu_fdt.Blob(data).walk():
        for prop in node.properties:
            prop.name, prop.bytes
            count += 1
    return count


def walk_plain(data: bytes) -> int:
    count = 0
    for node, _depth in plain.walk(plain.parse(data)):
        for name, value in node.properties.items():
            count += 1
    return count


def walk_parsed(root: plain.PlainNode) -> int:
    """The walk over a tree already parsed into Python objects: the floor of
    any walk that hands Python one object (or pair) per property."""
    count = 0
    for node, _depth in plain.walk(root):
        for name, value in node.properties.items():
            count += 1
    return count


def paths_binding(data: bytes, paths: list[str]) -> None:
    blob = tovu_fdt.Blob(data)
    find = blob.find
    for p in paths:
        find(p)


def paths_plain(data: bytes, paths: list[str]) -> None:
    root = plain.parse(data)
    for p in paths:
        plain.find(root, p)


def values_binding(data: bytes, names: list[list[str]]) -> None:
    for (node, _depth), props in zip(tovu_fdt.Blob(data).walk(), names):
        value = node.value
        for name in props:
            value(name)


def values_plain(data: bytes, names: list[list[str]]) -> None:
    for (node, _depth), props in zip(plain.walk(plain.parse(data)), names):
        for name in props:
            node.properties[name]


def edit_binding(data: bytes) -> bytes:
    tree = tovu_fdt.Tree(data)
    if "/chosen" not in tree.blob:
        tree.add_node("/chosen")
    tree.set_string("/chosen", "bootargs", "console=ttyS0,115200 root=/dev/mmcblk0p2 rootwait")
    tree.add_node("/reserved-memory/ramoops@8f000000", parents=True)
    tree.set_cells("/reserved-memory/ramoops@8f000000", "reg", [0, 0x8F000000, 0, 0x100000])
    return bytes(tree)


def edit_plain(data: bytes) -> bytes:
    root = plain.parse(data)
    chosen = plain.find(root, "/chosen")
    if chosen is None:
        chosen = plain.PlainNode("chosen", root)
        root.children.append(chosen)
    chosen.properties["bootargs"] = b"console=ttyS0,115200 root=/dev/mmcblk0p2 rootwait\0"
    reserved = plain.find(root, "/reserved-memory")
    if reserved is None:
        reserved = plain.PlainNode("reserved-memory", root)
        root.children.append(reserved)
    node = plain.PlainNode("ramoops@8f000000", reserved)
    node.properties["reg"] = b"".join(c.to_bytes(4, "big") for c in (0, 0x8F000000, 0, 0x100000))
    reserved.children.append(node)
    return plain.serialize(root)


# ---- the run -------------------------------------------------------------------

def run(data: bytes, rounds: int) -> dict[str, tuple[float, float]]:
    blob = tovu_fdt.Blob(data)
    walked = blob.walk()
    paths = [n.path for n, _ in walked]
    names = [[p.name for p in n.properties] for n, _ in walked]
    assert walk_binding(data) == walk_plain(data)
    # Both edits write the same values.
    ours, theirs = tovu_fdt.Blob(edit_binding(data)), tovu_fdt.Blob(edit_plain(data))
    for path, name in (("/chosen", "bootargs"), ("/reserved-memory/ramoops@8f000000", "reg")):
        assert ours[path].value(name) == theirs[path].value(name)
    results = {
        "walk": (median_seconds(lambda: walk_binding(data), rounds), median_seconds(lambda: walk_plain(data), rounds)),
        "every path": (median_seconds(lambda: paths_binding(data, paths), rounds),
                       median_seconds(lambda: paths_plain(data, paths), rounds)),
        "every value": (median_seconds(lambda: values_binding(data, names), rounds),
                        median_seconds(lambda: values_plain(data, names), rounds)),
        "edit cycle": (median_seconds(lambda: edit_binding(data), rounds),
                       median_seconds(lambda: edit_plain(data), rounds)),
    }
    parsed = plain.parse(data)
    floor = median_seconds(lambda: walk_parsed(parsed), rounds)
    results["walk, plain tree already parsed (floor)"] = (floor, results["walk"][1])
    # One value in one call, against a dict lookup, per call.
    node_props = [(node, props, dict.fromkeys(props, b"")) for (node, _), props in zip(walked, names) if props]
    calls = sum(len(props) for _, props, _ in node_props)

    def one_value() -> None:
        for node, props, _ in node_props:
            value = node.value
            for name in props:
                value(name)

    def one_dict() -> None:
        for _, props, table in node_props:
            for name in props:
                table[name]

    results["one value (per call)"] = (median_seconds(one_value, rounds) / calls, median_seconds(one_dict, rounds) / calls)
    return results


def show(seconds: float) -> str:
    for unit, scale in (("s", 1.0), ("ms", 1e3), ("us", 1e6), ("ns", 1e9)):
        if seconds * scale >= 1:
            return f"{seconds * scale:.3g} {unit}"
    return f"{seconds * 1e9:.3g} ns"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="tovu_fdt's Python binding against a plain-Python reader")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--scale", type=int, default=8, help="the larger blob is this many copies of the tree")
    parser.add_argument("--quick", action="store_true", help="one round on a small blob: that it works")
    args = parser.parse_args(argv)
    if args.quick:
        args.rounds, args.scale = 1, 2
        source = CORPUS / "vexpress-v2p-ca9.dtb"
    else:
        source = max(CORPUS.glob("*.dtb"), key=lambda p: p.stat().st_size)
    data = source.read_bytes()
    sizes = {"1x": data, f"{args.scale}x": scaled(data, args.scale)}
    print(f"tovu_fdt {tovu_fdt.__version__}, Python {sys.version.split()[0]}; {source.name}, "
          f"{len(data)} bytes; medians of {args.rounds} rounds")
    print(f"| work | size | binding | plain Python | binding vs plain |")
    print(f"|---|---|---|---|---|")
    all_results = {}
    for label, blob in sizes.items():
        results = run(blob, args.rounds)
        all_results[label] = (len(blob), results)
        for work, (ours, theirs) in results.items():
            versus = "dict lookup" if work.startswith("one value") else "plain"
            if work.endswith("(floor)"):
                print(f"| {work} | {label} ({len(blob)} bytes) | {show(ours)} | {show(theirs)} | "
                      f"{theirs / ours:.1f}x faster |")
                continue
            print(f"| {work} | {label} ({len(blob)} bytes) | {show(ours)} | {show(theirs)} | "
                  f"{theirs / ours:.1f}x faster |" if theirs >= ours else
                  f"| {work} | {label} ({len(blob)} bytes) | {show(ours)} | {show(theirs)} | "
                  f"{ours / theirs:.1f}x the {versus} |")
    (small, r1), (large, r8) = all_results["1x"], all_results[f"{args.scale}x"]
    print()
    print("Goals:")
    for work in ("walk", "every value"):
        ratio = r1[work][1] / r1[work][0]
        print(f"- {work}: at least 20x faster than plain Python: {'met' if ratio >= 20 else 'not met'} ({ratio:.1f}x)")
    floor = r1["walk, plain tree already parsed (floor)"][0]
    print(f"  (iterating a tree already parsed into Python objects takes {show(floor)}: "
          f"{r1['walk'][1] / floor:.1f}x faster than plain Python, the most any walk handing Python "
          f"one object per property can be; the binding's walk is {r1['walk'][0] / floor:.2f}x that floor)")
    per_call = r1["one value (per call)"]
    ratio = per_call[0] / per_call[1]
    print(f"- node.value(name) within 5x of a dict lookup: {'met' if ratio <= 5 else 'not met'} "
          f"({show(per_call[0])} against {show(per_call[1])}, {ratio:.1f}x)")
    growth = (r8["every path"][0] / large) / (r1["every path"][0] / small)
    print(f"- every-path lookups linear in the blob's size (time per byte at {args.scale}x at most 1.5x that at 1x): "
          f"{'met' if growth <= 1.5 else 'not met'} ({growth:.2f}x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
