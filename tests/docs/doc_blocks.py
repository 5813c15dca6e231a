"""The fenced blocks of the project's Markdown pages, as markdown-it parses them."""

from __future__ import annotations

import dataclasses
import pathlib

from markdown_it import MarkdownIt

ROOT = pathlib.Path(__file__).resolve().parents[2]


@dataclasses.dataclass(frozen=True)
class Block:
    """One fenced block: its info string split into kind and argument."""

    path: pathlib.Path
    line: int  # 1-based line of the opening fence
    kind: str  # "console", "text", "c", or a directive such as "{literalinclude}"
    argument: str  # what follows the kind on the fence line
    content: str

    @property
    def where(self) -> str:
        return f"{self.path.relative_to(ROOT)}:{self.line}"


# MyST directives whose body is not Markdown: their blocks hold no blocks.
_OPAQUE_DIRECTIVES = ("{literalinclude}", "{code-block}", "{toctree}", "{eval-rst}")


def blocks(path: pathlib.Path) -> list[Block]:
    """Every fenced block of a Markdown file, in order, with those inside
    directives such as {note} (whose body is Markdown) after their own."""
    return _blocks_of(path, path.read_text(encoding="utf-8"), 0)


def _blocks_of(path: pathlib.Path, text: str, first_line: int) -> list[Block]:
    found = []
    for token in MarkdownIt("commonmark").parse(text):
        if token.type != "fence":
            continue
        kind, _, argument = token.info.strip().partition(" ")
        line = first_line + token.map[0] + 1
        found.append(Block(path, line, kind, argument.strip(), token.content))
        if kind.startswith("{") and kind not in _OPAQUE_DIRECTIVES and not kind.startswith("{doxygen"):
            found.extend(_blocks_of(path, token.content, line))
    return found


def site_pages() -> list[pathlib.Path]:
    """The Markdown pages of the documentation site."""
    return sorted((ROOT / "docs").rglob("*.md"))
