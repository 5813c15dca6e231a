"""Small records the binding returns: memory reservations and "reg" entries."""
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
