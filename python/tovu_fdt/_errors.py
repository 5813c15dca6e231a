"""The exceptions of tovu_fdt and the error codes they carry.

Every failure the library reports is a :class:`Error` whose ``code`` is a
member of :class:`ErrorCode` and whose text says where (file, node path,
property) and why, ending with the library's code name, for instance::

    /soc/serial@1000: no property "clocks" (FDT_ERR_NOTFOUND)
"""
from __future__ import annotations

import enum

from ._records import Diagnostic


class ErrorCode(enum.IntEnum):
    """The library's error codes (``FDT_ERR_*``), plus the binding's own."""

    NOTFOUND = 1
    """The node, property, alias, phandle or reservation sought does not exist."""
    EXISTS = 2
    """A node of that name already exists under the parent."""
    NOSPACE = 3
    """A buffer is too small, or a tree would grow past its size cap."""
    BADOFFSET = 4
    """An offset or index designates nothing suitable."""
    BADPATH = 5
    """A path neither begins with '/' nor names an alias."""
    BADPHANDLE = 6
    """A phandle that can never be valid."""
    BADSTATE = 7
    """A blob or builder in the wrong state for the call."""
    TRUNCATED = 8
    """Something reaches beyond the blob."""
    BADMAGIC = 9
    """Not a devicetree blob."""
    BADVERSION = 10
    """A blob version that cannot be used here."""
    BADSTRUCTURE = 11
    """The structure block is malformed."""
    BADLAYOUT = 12
    """The blob's blocks are not in the order editing needs."""
    INTERNAL = 13
    """An inconsistency that earlier checks should exclude."""
    BADNCELLS = 14
    """A bad #address-cells or #size-cells."""
    BADVALUE = 15
    """A property value (or a value given) malformed for its use."""
    BADOVERLAY = 16
    """A malformed overlay."""
    NOPHANDLES = 17
    """Phandle numbers are exhausted."""
    STALE_VIEW = 1000
    """A view of a Tree edited since, or of a closed Blob."""
    TOO_LARGE = 1001
    """A blob file whose header gives a size above the reading limit."""


class Error(Exception):
    """Base of every tovu_fdt error: ``code`` says which, ``str()`` where and why."""

    code: ErrorCode

    def __init__(self, message: str, code: ErrorCode = ErrorCode.INTERNAL) -> None:
        super().__init__(message)
        self.code = ErrorCode(code)

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""

    def __reduce__(self) -> tuple[type, tuple[str, ErrorCode]]:
        return (type(self), (str(self), self.code))


class NotFoundError(Error, KeyError):
    """A node, property, alias or phandle that does not exist (also a KeyError)."""

    __str__ = Error.__str__  # not KeyError's quoted form


class BadBlobError(Error):
    """Bytes that are not a sound blob: a failed check or a malformed structure."""


class BadValueError(Error, ValueError):
    """A property value of the wrong form or length, or a bad argument (also a ValueError)."""


class NoSpaceError(Error):
    """A tree that would grow past its size cap, or a value too large for a blob."""


class StaleViewError(Error):
    """A Node, Property or Blob used after its Tree was edited or its Blob closed."""


class CompileError(Error):
    """Devicetree source that does not compile.

    ``str()`` is every diagnostic as compilers print them (position, message,
    the source line and a caret); ``diagnostics`` holds them as Diagnostic
    records, and ``file``, ``line``, ``column`` are those of the first error.
    """

    diagnostics: list[Diagnostic]

    def __init__(self, message: str, code: ErrorCode = ErrorCode.BADVALUE,
                 diagnostics: list[Diagnostic] | None = None) -> None:
        super().__init__(message, code)
        self.diagnostics = list(diagnostics or [])

    def _first_error(self) -> Diagnostic | None:
        return next((d for d in self.diagnostics if d.severity == "error"), None)

    @property
    def file(self) -> str | None:
        """The file of the first error (None when it has no position)."""
        first = self._first_error()
        return first.file if first and first.file else None

    @property
    def line(self) -> int | None:
        """The line of the first error, from 1 (None when it has no position)."""
        first = self._first_error()
        return first.line if first and first.line else None

    @property
    def column(self) -> int | None:
        """The column of the first error, from 1 in bytes (None when it has no position)."""
        first = self._first_error()
        return first.column if first and first.column else None

    def __reduce__(self) -> tuple[type, tuple[str, ErrorCode, list[Diagnostic]]]:  # type: ignore[override]
        return (type(self), (str(self), self.code, self.diagnostics))


class CompileWarning(UserWarning):
    """A compiler warning about source that compiled; the text has its position."""


class OverlayError(Error):
    """An overlay that could not be applied; ``index`` says which (0 for the first).

    The tree is byte-identical to before the call when this is raised.
    """

    index: int

    def __init__(self, message: str, code: ErrorCode = ErrorCode.BADOVERLAY, index: int = 0) -> None:
        super().__init__(message, code)
        self.index = index

    def __reduce__(self) -> tuple[type, tuple[str, ErrorCode, int]]:  # type: ignore[override]
        return (type(self), (str(self), self.code, self.index))
