"""Property tests: random edit sequences on a Tree against a plain dict
model of the tree, read back and checked in full after every edit."""
from __future__ import annotations

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tovu_fdt
from conftest import SANITIZED, tree_model

NAMES = st.sampled_from(["a", "b", "c@1", "c@2", "dev@1000", "x-y"])
PROPS = st.sampled_from(["p", "q", "compatible", "reg", "status", "#size-cells"])
PATHS = st.lists(NAMES, min_size=1, max_size=3).map(lambda parts: "/" + "/".join(parts))
VALUES = st.one_of(
    st.tuples(st.just("set_string"), st.text(st.characters(min_codepoint=1, max_codepoint=0x7F), max_size=20)),
    st.tuples(st.just("set_strings"), st.lists(st.text(st.characters(min_codepoint=1, max_codepoint=0x7F), max_size=5), max_size=4)),
    st.tuples(st.just("set_u32"), st.integers(0, 2**32 - 1)),
    st.tuples(st.just("set_u64"), st.integers(0, 2**64 - 1)),
    st.tuples(st.just("set_cells"), st.lists(st.integers(0, 2**32 - 1), max_size=6)),
    st.tuples(st.just("set_bytes"), st.binary(max_size=600)),
    st.tuples(st.just("set_empty"), st.none()),
)
KINDS = st.sampled_from(["add_node", "add_node", "set", "set", "set", "delete_property", "delete_node",
                         "rename_node", "pack"])


def join(parent: str, name: str) -> str:
    return parent.rstrip("/") + "/" + name


def draw_edit(data: st.DataObject, model: dict[str, dict[str, bytes]]) -> tuple:  # type: ignore[type-arg]
    """An edit, mostly of nodes and properties that exist (some that do not)."""
    existing = sorted(model)
    somewhere = st.one_of(st.sampled_from(existing), PATHS)
    kind = data.draw(KINDS)
    if kind == "add_node":
        return (kind, join(data.draw(somewhere), data.draw(NAMES)))
    if kind in ("delete_node", "rename_node"):
        target = data.draw(st.one_of(st.sampled_from(existing[1:] or ["/a"]), PATHS))
        return (kind, target, data.draw(NAMES)) if kind == "rename_node" else (kind, target)
    if kind == "set":
        return (kind, data.draw(somewhere), data.draw(PROPS), data.draw(VALUES))
    if kind == "delete_property":
        path = data.draw(somewhere)
        names = sorted(model.get(path, {})) or ["p"]
        return (kind, path, data.draw(st.one_of(st.sampled_from(names), PROPS)))
    return ("pack",)


def encoded(kind: str, value: object) -> bytes:
    """The bytes a set_* call stores."""
    if kind == "set_string":
        return str(value).encode() + b"\0"
    if kind == "set_strings":
        return b"".join(s.encode() + b"\0" for s in value)  # type: ignore[attr-defined]
    if kind == "set_u32":
        return int(value).to_bytes(4, "big")  # type: ignore[call-overload]
    if kind == "set_u64":
        return int(value).to_bytes(8, "big")  # type: ignore[call-overload]
    if kind == "set_cells":
        return b"".join(c.to_bytes(4, "big") for c in value)  # type: ignore[attr-defined]
    if kind == "set_bytes":
        return bytes(value)  # type: ignore[call-overload]
    return b""


def parent_of(path: str) -> str:
    return path.rsplit("/", 1)[0] or "/"


def apply_to_model(model: dict[str, dict[str, bytes]], edit: tuple) -> bool:  # type: ignore[type-arg]
    """Applies an edit to the model; False when the tree must refuse it."""
    kind = edit[0]
    if kind == "add_node":
        path = edit[1]
        # A name without unit address clashes with a sibling that has one.
        siblings = {p.rsplit("/", 1)[1] for p in model if p != "/" and parent_of(p) == parent_of(path)}
        name = path.rsplit("/", 1)[1]
        clash = name in siblings or ("@" not in name and any(s.split("@")[0] == name for s in siblings))
        if parent_of(path) not in model or clash:
            return False
        model[path] = {}
    elif kind == "delete_node":
        if edit[1] not in model:
            return False
        for p in [p for p in model if p == edit[1] or p.startswith(edit[1] + "/")]:
            del model[p]
    elif kind == "rename_node":
        old, name = edit[1], edit[2]
        if old not in model:
            return False
        new = parent_of(old).rstrip("/") + "/" + name
        if new != old and new in model:
            return False  # the model keeps paths unique; the tree would allow it
        for p in sorted(p for p in model if p == old or p.startswith(old + "/")):
            model[new + p[len(old):]] = model.pop(p)
    elif kind == "set":
        if edit[1] not in model:
            return False
        model[edit[1]][edit[2]] = encoded(*edit[3])
    elif kind == "delete_property":
        if edit[1] not in model or edit[2] not in model[edit[1]]:
            return False
        del model[edit[1]][edit[2]]
    return True


def apply_to_tree(tree: tovu_fdt.Tree, edit: tuple) -> None:  # type: ignore[type-arg]
    kind = edit[0]
    if kind == "set":
        method, value = edit[3]
        if method == "set_empty":
            tree.set_empty(edit[1], edit[2])
        else:
            getattr(tree, method)(edit[1], edit[2], value)
    elif kind == "pack":
        tree.pack()
    else:
        getattr(tree, kind)(*edit[1:])


@settings(max_examples=40 if SANITIZED else 200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.data())
def test_random_edits_match_a_dict_model(data: st.DataObject) -> None:
    tree = tovu_fdt.Tree()
    model: dict[str, dict[str, bytes]] = {"/": {}}
    for _ in range(data.draw(st.integers(0, 40), label="edits")):
        edit = draw_edit(data, model)
        expected = dict((k, dict(v)) for k, v in model.items())
        allowed = apply_to_model(expected, edit)
        before = bytes(tree)
        if edit[0] == "rename_node" and not allowed and edit[1] in model:
            continue  # a rename onto a sibling's name: the tree allows what the model cannot hold
        try:
            apply_to_tree(tree, edit)
        except tovu_fdt.Error:
            assert not allowed, edit
            assert bytes(tree) == before, edit
            continue
        assert allowed, edit
        model = expected
        blob = tovu_fdt.Blob(bytes(tree))  # passes the full check
        assert tree_model(blob) == model
    # Every path is found again, and the index and the direct lookups agree.
    blob = tree.blob
    for path in model:
        assert blob[path].path == path
