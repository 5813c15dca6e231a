"""Threads: a Blob shared by readers, Trees edited by their own threads,
and a Tree's long calls (which release the GIL) against concurrent use."""
from __future__ import annotations

import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import tovu_fdt
from conftest import BLOBS, PANEL_OVERLAY, listing, panel_base, tree_model


def test_readers_share_one_blob() -> None:
    data = max(BLOBS, key=lambda p: p.stat().st_size).read_bytes()
    blob = tovu_fdt.Blob(data)
    expected = listing(blob, "x")

    def read(_: int) -> str:
        tovu_fdt.Blob(data)  # the full check, GIL released
        return listing(blob, "x")

    with ThreadPoolExecutor(8) as pool:
        assert set(pool.map(read, range(32))) == {expected}


def test_editors_on_their_own_trees(vexpress: Path) -> None:
    def edit(i: int) -> dict[str, dict[str, bytes]]:
        tree = tovu_fdt.Tree.load(vexpress)
        for j in range(30):
            tree.add_node(f"/t{i}/n{j}", parents=True)
            tree.set_u32(f"/t{i}/n{j}", "v", j)
            if j % 10 == 0:
                tree.pack()
        return tree_model(tovu_fdt.Blob(bytes(tree)))

    with ThreadPoolExecutor(6) as pool:
        models = list(pool.map(edit, range(12)))
    for i, model in enumerate(models):
        assert [model[f"/t{i}/n{j}"]["v"] for j in range(30)] == [j.to_bytes(4, "big") for j in range(30)]


def test_one_tree_used_from_many_threads() -> None:
    """Edits race with pack() and apply_overlays(): each call either
    happens whole or is refused; readers of older views get StaleViewError;
    nothing else, and the tree stays sound."""
    tree = panel_base()
    overlay = PANEL_OVERLAY.read_bytes()
    stop = threading.Event()
    errors: list[BaseException] = []
    counts = {"busy": 0, "stale": 0, "done": 0, "applied": 0}

    def guard(body):  # type: ignore[no-untyped-def]
        def run() -> None:
            while not stop.is_set():
                try:
                    body()
                    counts["done"] += 1
                    time.sleep(0.0005)  # lets the others in
                except RuntimeError as e:
                    assert "another thread" in str(e)
                    counts["busy"] += 1
                except tovu_fdt.StaleViewError:
                    counts["stale"] += 1
                except BaseException as e:  # noqa: BLE001 - reported below
                    errors.append(e)
                    stop.set()
        return run

    seq = iter(range(10**9))

    def edit() -> None:
        tree.set_u32("/", "counter", next(seq) & 0xFFFFFFFF)

    def apply() -> None:
        tree.apply_overlays(overlay)
        counts["applied"] += 1

    def read() -> None:
        blob = tree.blob
        for node, _ in blob.walk():
            node.properties

    workers = [threading.Thread(target=guard(f)) for f in
               (edit, edit, read, read, tree.pack, apply)]
    for w in workers:
        w.start()
    stop.wait(1.5)
    stop.set()
    for w in workers:
        w.join()
    assert not errors, errors
    assert counts["applied"] and counts["done"] > 20, counts
    tovu_fdt.Blob(bytes(tree))
    assert tree.blob["/panel"]["compatible"].as_strings()


def test_closing_a_blob_while_another_thread_checks_it() -> None:
    """Blob.check() releases the GIL for a bytes object: a close() from
    another thread meanwhile must not free the bytes under the check."""
    # A large blob (many copies of one) makes each check long.
    b = tovu_fdt.Builder()
    source = tovu_fdt.Blob(max(BLOBS, key=lambda p: p.stat().st_size).read_bytes())
    with b.node(""):
        for i in range(16):
            with b.node(f"copy@{i}"):
                for node, _ in source.walk()[:400]:
                    with b.node(node.name or "root"):
                        for p in node.properties:
                            b.bytes(p.name, bytes(p))
    data = b.finish()
    for _ in range(50):
        blob = tovu_fdt.Blob(bytes(bytearray(data)))  # the only reference to these bytes
        started = threading.Event()

        def check() -> None:
            started.set()
            try:
                while True:
                    blob.check()
            except tovu_fdt.StaleViewError:
                pass

        checker = threading.Thread(target=check)
        checker.start()
        started.wait()
        time.sleep(0.0002)
        blob.close()
        checker.join()


def test_a_tree_blob_checked_while_the_tree_is_edited() -> None:
    tree = panel_base()
    blob = tree.blob
    stop = threading.Event()

    def edit() -> None:
        i = 0
        while not stop.is_set():
            tree.set_u32("/", "n", i)
            i += 1

    editor = threading.Thread(target=edit)
    editor.start()
    try:
        for _ in range(200):
            try:
                blob.check()
            except tovu_fdt.StaleViewError:
                blob = tree.blob
    finally:
        stop.set()
        editor.join()
