"""Small records the binding returns: reservations, "reg" entries, compiler diagnostics."""
from __future__ import annotations

from typing import NamedTuple


class Reservation(NamedTuple):
    """A memory reservation: a physical range the kernel must not use."""

    address: int
    size: int


class RegEntry(NamedTuple):
    """One (address, size) entry of a "reg" property, by the parent's cell counts."""

    address: int
    size: int


class Diagnostic(NamedTuple):
    """One message of the devicetree compiler."""

    severity: str
    """"error", "warning" or "note"."""
    file: str
    """The original file ("" for a message about no file)."""
    line: int
    """From 1; 0 when the message has no position."""
    column: int
    """From 1, counted in bytes; 0 when the message has no position."""
    message: str
    """One line, without the position or severity."""
    source_line: str
    """The line as the compiler read it."""
    rule: str
    """The warning's -W name; "" for errors and notes."""
    text: str
    """The message as compilers print it: position, message, the line and a caret."""
