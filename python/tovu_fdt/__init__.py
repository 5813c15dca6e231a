"""tovu_fdt: read, edit, build and overlay flattened devicetree blobs (DTB).

A binding of the tovu_fdt C++ library::

    import tovu_fdt

    blob = tovu_fdt.load("board.dtb")            # checked in full
    print(blob.root["model"].as_str())
    for node, depth in blob.walk():
        if node.get("status") is None or node["status"].as_str() == "okay":
            print("  " * depth + node.name)

    tree = tovu_fdt.Tree.load("board.dtb")       # an editable copy
    tree.set_string("/chosen", "bootargs", "console=ttyS0,115200")
    tree.save("board-new.dtb")                   # written atomically

Reading (:class:`Blob`, :class:`Node`, :class:`Property`) views the caller's
buffer without copying it; :class:`Tree` owns its bytes and edits them;
:class:`Builder` writes a new blob front to back; :func:`compile` turns
devicetree source into a Tree. Every error is an
:class:`Error` with a :class:`ErrorCode`.
"""
from __future__ import annotations

from ._errors import (
    BadBlobError,
    BadValueError,
    CompileError,
    CompileWarning,
    Error,
    ErrorCode,
    NoSpaceError,
    NotFoundError,
    OverlayError,
    StaleViewError,
)
from ._records import Diagnostic, RegEntry, Reservation
from ._tovu_fdt import Blob, Builder, Node, Property, Tree, __version__, compile, load

# Everything is shown as tovu_fdt's own (help(), tracebacks, reprs).
for _item in (BadBlobError, BadValueError, CompileError, CompileWarning, Error, ErrorCode, NoSpaceError,
              NotFoundError, OverlayError, StaleViewError, Diagnostic, RegEntry, Reservation, Blob, Builder, Tree):
    _item.__module__ = __name__
del _item

__all__ = [
    "BadBlobError",
    "BadValueError",
    "Blob",
    "Builder",
    "CompileError",
    "CompileWarning",
    "Diagnostic",
    "Error",
    "ErrorCode",
    "Node",
    "NoSpaceError",
    "NotFoundError",
    "OverlayError",
    "Property",
    "RegEntry",
    "Reservation",
    "StaleViewError",
    "Tree",
    "__version__",
    "compile",
    "load",
]
