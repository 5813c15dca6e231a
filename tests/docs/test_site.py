"""The documentation site, built and as written: every internal link and
anchor resolves, every public C name, C++ class and Python name has its
reference entry,
and every piece of code on a page is one the tests build or run.

    TOVU_SITE_DIR=build/docs/site TOVU_DOXYGEN_XML=build/docs/xml \\
        /usr/bin/python3 -m pytest tests/docs/test_site.py
"""

from __future__ import annotations

import ast
import functools
import html.parser
import os
import pathlib
import re
import urllib.parse
import xml.etree.ElementTree as ElementTree

import pytest

import doc_blocks
import session_pages

ROOT = doc_blocks.ROOT
SITE = pathlib.Path(os.environ.get("TOVU_SITE_DIR", ROOT / "build" / "docs" / "site"))
DOXYGEN_XML = pathlib.Path(os.environ.get("TOVU_DOXYGEN_XML", ROOT / "build" / "docs" / "xml"))


class _Page(html.parser.HTMLParser):
    """The anchors a built page defines and the links it makes."""

    def __init__(self) -> None:
        super().__init__()
        self.ids: set[str] = set()
        self.links: list[str] = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        for name in ("id", "name") if tag == "a" else ("id",):
            if attrs.get(name):
                self.ids.add(attrs[name])
        for name in ("href", "src"):
            if attrs.get(name) is not None:
                self.links.append(attrs[name])


@functools.cache
def built_pages() -> dict[pathlib.Path, _Page]:
    assert (SITE / "index.html").is_file(), f"no built site at {SITE}"
    pages = {}
    for path in SITE.rglob("*.html"):
        page = _Page()
        page.feed(path.read_text(encoding="utf-8"))
        pages[path.resolve()] = page
    return pages


def all_ids() -> set[str]:
    return set().union(*(page.ids for page in built_pages().values()))


def test_internal_links_and_anchors_resolve():
    pages = built_pages()
    broken = []
    for path, page in pages.items():
        for link in page.links:
            url = urllib.parse.urlsplit(link)
            if url.scheme or url.netloc or link.startswith("//"):
                continue  # outside the site; nothing is fetched
            target = (path.parent / urllib.parse.unquote(url.path)).resolve() if url.path else path
            if target.is_dir():
                target = target / "index.html"
            where = f"{path.relative_to(SITE.resolve())}: {link}"
            if not target.exists():
                broken.append(f"{where}: no such file")
            elif url.fragment and target.suffix == ".html" and url.fragment not in pages[target].ids:
                broken.append(f"{where}: no anchor #{url.fragment}")
    assert not broken, "\n".join(broken)


def public_c_names() -> set[str]:
    """The functions, macros and structures tovu_fdt.h declares."""
    header = (ROOT / "include" / "tovu_fdt.h").read_text(encoding="utf-8")
    names = set(re.findall(r"^#define ((?:FDT|TOVU_FDT)_\w+)", header, re.M))
    names |= set(re.findall(r"\b(fdt_\w+)\(", header))
    names |= set(re.findall(r"^struct (fdt_\w+) \{", header, re.M))
    names.discard("TOVU_FDT_H")  # the include guard
    return names


def test_every_public_c_name_has_an_entry():
    names = public_c_names()
    assert len(names) > 100, "the header was not read"
    missing = sorted(name for name in names if f"c.{name}" not in all_ids())
    assert not missing, f"no reference entry on the site for {missing}"


def cxx_compounds() -> list[tuple[str, str]]:
    """(name, Doxygen id) of every public class and struct of tovu::fdt
    outside detail (a private nested class is no part of the interface)."""
    index = ElementTree.parse(DOXYGEN_XML / "index.xml").getroot()
    found = []
    for compound in index.iter("compound"):
        name, refid = compound.findtext("name"), compound.get("refid")
        if compound.get("kind") not in ("class", "struct") or not name.startswith("tovu::fdt::"):
            continue
        definition = ElementTree.parse(DOXYGEN_XML / f"{refid}.xml").getroot().find("compounddef")
        if "::detail::" not in name and definition.get("prot") == "public":
            found.append((name, refid))
    return found


def test_every_cxx_class_has_an_entry():
    compounds = cxx_compounds()
    assert any(name == "tovu::fdt::Blob" for name, _ in compounds), "the Doxygen XML lists no C++ classes"
    missing = sorted(name for name, refid in compounds if refid not in all_ids())
    assert not missing, f"no reference entry on the site for {missing}"


def python_names() -> list[str]:
    """The names the Python package exports (its __all__), read from its source."""
    source = (ROOT / "python" / "tovu_fdt" / "__init__.py").read_text(encoding="utf-8")
    for node in ast.parse(source).body:
        if isinstance(node, ast.Assign) and any(getattr(t, "id", "") == "__all__" for t in node.targets):
            return [name for name in ast.literal_eval(node.value) if not name.startswith("__")]
    raise AssertionError("python/tovu_fdt/__init__.py has no __all__")


def test_every_python_name_has_an_entry():
    missing = sorted(name for name in python_names() if f"tovu_fdt.{name}" not in all_ids())
    assert not missing, f"no reference entry on the site for tovu_fdt.{missing}"


# Code on a page comes in through literalinclude, from a file the build
# compiles or the tests run; fenced blocks are console sessions (run) or
# text (formats, command forms, output). These are the files' homes.
BUILT_SOURCES = {
    ".c": ["examples/CMakeLists.txt", "module/client/CMakeLists.txt", "scripts/package_test.sh"],
    ".cpp": ["examples/CMakeLists.txt"],
    ".py": ["tests/python/test_examples.py"],
    ".h": ["examples/CMakeLists.txt"],
}
FENCED_KINDS = {"console", "text"}
DIRECTIVES = {"{literalinclude}", "{toctree}", "{note}", "{warning}", "{doxygenfunction}", "{doxygendefine}",
              "{doxygenstruct}", "{doxygennamespace}", "{doxygenclass}"}


def included_files() -> list[tuple[doc_blocks.Block, pathlib.Path]]:
    return [(block, (block.path.parent / block.argument).resolve())
            for page in doc_blocks.site_pages() for block in doc_blocks.blocks(page)
            if block.kind == "{literalinclude}"]


# reStructuredText is let in for autodoc alone (MyST's own directive form
# of autodoc renders nothing).
AUTODOC_RST = re.compile(r"(\.\. auto(class|function|module|data|exception):: \S+|   :[a-z-]+:.*)")


def misplaced(block: doc_blocks.Block) -> bool:
    if block.kind == "{eval-rst}":
        return not all(AUTODOC_RST.fullmatch(line) for line in block.content.splitlines() if line.strip())
    return block.kind not in FENCED_KINDS | DIRECTIVES and not block.kind.startswith("{doxygen")


@pytest.mark.parametrize("page", doc_blocks.site_pages(), ids=lambda p: str(p.relative_to(ROOT)))
def test_page_holds_only_sessions_text_and_included_code(page):
    wrong = [f"{b.where}: ```{b.kind}" for b in doc_blocks.blocks(page) if misplaced(b)]
    assert not wrong, "code must come from a built file through literalinclude:\n" + "\n".join(wrong)


def compiled_sources_named(page: pathlib.Path) -> str:
    """The text in which a devicetree source of examples/dts/ must be named
    to be compiled: the page's console sessions, or another source (which
    includes it)."""
    texts = [b.content for b in doc_blocks.blocks(page) if b.kind == "console"]
    texts += [p.read_text(encoding="utf-8", errors="replace") for p in (ROOT / "examples" / "dts").rglob("*")
              if p.suffix in (".dts", ".dtsi", ".dtso")]
    return "\n".join(texts)


def test_included_code_is_built_or_run():
    unbuilt = []
    sessions = set((ROOT / "examples").glob("*.console")) | set((ROOT / "examples" / "c").glob("*.console"))
    for block, path in included_files():
        if (ROOT / "examples" / "dts") in path.parents:
            if not re.search(rf"\b{re.escape(path.name)}\b", compiled_sources_named(block.path)):
                unbuilt.append(f"{block.where}: {path.name} is compiled by no session of the page")
        elif path.suffix == ".console":
            if path not in sessions:
                unbuilt.append(f"{block.where}: {path.name} is not among the sessions examples/CMakeLists.txt runs")
        elif path.suffix in BUILT_SOURCES:
            homes = [(ROOT / home).read_text(encoding="utf-8") for home in BUILT_SOURCES[path.suffix]]
            stem = path.stem.removeprefix("cxx_") if path.parent.name == "examples" else path.stem
            if not any(re.search(rf"\b{re.escape(stem)}\b", home) for home in homes):
                unbuilt.append(f"{block.where}: {path.relative_to(ROOT)} is built by none of {BUILT_SOURCES[path.suffix]}")
    assert not unbuilt, "\n".join(unbuilt)


README = ROOT / "README.md"


def test_readme_shows_the_example_files_as_they_are():
    """The front page cannot include files: each program it shows must be an
    example file, to the byte, so that what it shows is what the tests run."""
    examples = {p.read_text(encoding="utf-8") for p in (ROOT / "examples").rglob("*")
                if p.suffix in (".c", ".cpp", ".py")}
    shown = [b for b in doc_blocks.blocks(README) if b.kind in ("c", "cpp", "python")]
    assert shown, "the README shows no program"
    wrong = [b.where for b in shown if b.content not in examples]
    assert not wrong, f"not an example file as it is: {wrong}"
    other = [f"{b.where}: ```{b.kind}" for b in doc_blocks.blocks(README)
             if b.kind not in ("c", "cpp", "python", "console", "text")]
    assert not other, f"blocks the tests neither build nor run: {other}"


def heading_anchors(path: pathlib.Path) -> set[str]:
    """The anchors a forge and MyST give a page's headings (lower case,
    punctuation dropped, blanks as hyphens)."""
    anchors = set()
    for line in path.read_text(encoding="utf-8").splitlines():
        if match := re.match(r"#{1,6} (.*)", line):
            anchors.add(re.sub(r"[^\w\- ]", "", match.group(1).lower()).replace(" ", "-"))
    return anchors


def test_readme_links_resolve():
    text = README.read_text(encoding="utf-8")
    broken = []
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        file = (ROOT / path) if path else README
        if not file.exists():
            broken.append(f"{target}: no such file")
        elif anchor and file.suffix == ".md" and anchor not in heading_anchors(file):
            broken.append(f"{target}: no such heading")
    assert not broken, "\n".join(broken)


def pages_with_sessions() -> set[str]:
    pages = doc_blocks.site_pages() + [ROOT / "README.md"]
    return {str(p.relative_to(ROOT)) for p in pages if any(b.kind == "console" for b in doc_blocks.blocks(p))}


def test_every_session_shown_is_run_in_one_context():
    listed = [page for pages in session_pages.CONTEXTS.values() for page in pages]
    assert len(listed) == len(set(listed)), f"a page is listed in two contexts: {listed}"
    shown = pages_with_sessions()
    assert not shown - set(listed), f"console sessions nothing runs: {sorted(shown - set(listed))}"
    assert not set(listed) - shown, f"listed pages without a session: {sorted(set(listed) - shown)}"
