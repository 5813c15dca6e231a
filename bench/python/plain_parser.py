"""A plain-Python blob reader written with struct, as pure-Python devicetree
libraries read blobs: one pass over the structure block into Python objects.

It exists only as the benchmark's point of comparison; it checks little and
trusts the blob.
"""
from __future__ import annotations

import struct
from dataclasses import dataclass, field

_HEADER = struct.Struct(">10I")
_U32 = struct.Struct(">I")
_PROP = struct.Struct(">II")
_BEGIN_NODE, _END_NODE, _PROP_TAG, _NOP, _END = 1, 2, 3, 4, 9


@dataclass
class PlainNode:
    """A node: its name, properties (name -> value bytes) and children."""

    name: str
    parent: "PlainNode | None" = None
    properties: dict[str, bytes] = field(default_factory=dict)
    children: list["PlainNode"] = field(default_factory=list)

    def path(self) -> str:
        """The node's full path, built by walking up to the root."""
        parts = []
        node: PlainNode | None = self
        while node is not None and node.parent is not None:
            parts.append(node.name)
            node = node.parent
        return "/" + "/".join(reversed(parts))


def parse(data: bytes) -> PlainNode:
    """Parses a whole blob into a tree of PlainNode objects."""
    (_magic, _total, off_struct, off_strings, _rsv, _version, _last,
     _cpu, size_strings, size_struct) = _HEADER.unpack_from(data, 0)
    strings = data[off_strings:off_strings + size_strings]
    names: dict[int, str] = {}
    pos = off_struct
    end = off_struct + size_struct
    root: PlainNode | None = None
    stack: list[PlainNode] = []
    unpack_u32 = _U32.unpack_from
    unpack_prop = _PROP.unpack_from
    while pos < end:
        (tag,) = unpack_u32(data, pos)
        pos += 4
        if tag == _PROP_TAG:
            length, nameoff = unpack_prop(data, pos)
            pos += 8
            name = names.get(nameoff)
            if name is None:
                name = strings[nameoff:strings.index(b"\0", nameoff)].decode()
                names[nameoff] = name
            stack[-1].properties[name] = data[pos:pos + length]
            pos = (pos + length + 3) & ~3
        elif tag == _BEGIN_NODE:
            stop = data.index(b"\0", pos)
            node = PlainNode(data[pos:stop].decode(), stack[-1] if stack else None)
            if stack:
                stack[-1].children.append(node)
            else:
                root = node
            stack.append(node)
            pos = (stop + 4) & ~3
        elif tag == _END_NODE:
            stack.pop()
        elif tag == _NOP:
            continue
        elif tag == _END:
            break
        else:
            raise ValueError(f"bad tag {tag:#x} at {pos - 4}")
    if root is None:
        raise ValueError("no root node")
    return root


def walk(root: PlainNode):
    """Yields (node, depth) depth-first in blob order."""
    stack = [(root, 0)]
    while stack:
        node, depth = stack.pop()
        yield node, depth
        stack.extend((child, depth + 1) for child in reversed(node.children))


def find(root: PlainNode, path: str) -> PlainNode | None:
    """The node at an absolute path, found component by component from the root."""
    node = root
    for part in path.split("/"):
        if not part:
            continue
        for child in node.children:
            if child.name == part:
                node = child
                break
        else:
            return None
    return node


def serialize(root: PlainNode, reservations: list[tuple[int, int]] = ()) -> bytes:  # type: ignore[assignment]
    """Writes a tree as a version 17 blob: header, reservations, structure, strings."""
    structure = bytearray()
    strings = bytearray()
    offsets: dict[str, int] = {}

    def emit(node: PlainNode) -> None:
        name = node.name.encode() + b"\0"
        structure.extend(_U32.pack(_BEGIN_NODE) + name + b"\0" * (-len(name) % 4))
        for prop, value in node.properties.items():
            off = offsets.get(prop)
            if off is None:
                off = offsets[prop] = len(strings)
                strings.extend(prop.encode() + b"\0")
            structure.extend(_U32.pack(_PROP_TAG) + _PROP.pack(len(value), off) + value + b"\0" * (-len(value) % 4))
        for child in node.children:
            emit(child)
        structure.extend(_U32.pack(_END_NODE))

    emit(root)
    structure.extend(_U32.pack(_END))
    rsv = b"".join(struct.pack(">QQ", a, s) for a, s in reservations) + bytes(16)
    off_rsv = 40
    off_struct = off_rsv + len(rsv)
    off_strings = off_struct + len(structure)
    total = off_strings + len(strings)
    header = _HEADER.pack(0xD00DFEED, total, off_struct, off_strings, off_rsv, 17, 16, 0, len(strings), len(structure))
    return header + rsv + bytes(structure) + bytes(strings)
