"""Sphinx configuration of the tovu_fdt documentation site.

Built by the CMake target tovu_fdt_site (cmake/DocumentationSite.cmake),
which passes the location of Doxygen's XML of the public headers in
TOVU_DOXYGEN_XML. Nothing is fetched from the network: no intersphinx, and
the theme's files come from Debian's python3-sphinx-rtd-theme.
"""

import os
import pathlib
import re
import sys

DOCS = pathlib.Path(__file__).resolve().parent
ROOT = DOCS.parent
sys.path.insert(0, str(DOCS / "_ext"))


def _version() -> str:
    header = (ROOT / "include" / "tovu_fdt.h").read_text(encoding="utf-8")
    return re.search(r'#define TOVU_FDT_VERSION_STRING "([^"]+)"', header).group(1)


project = "tovu_fdt"
author = "the tovu_fdt developers"
copyright = "the tovu_fdt developers, BSD-2-Clause"
release = version = _version()

extensions = ["myst_parser", "breathe", "sphinx.ext.autodoc", "code_links", "dts_lexer"]
source_suffix = {".md": "markdown"}
root_doc = "index"
# Data and generated files beside the pages that are not pages.
exclude_patterns = ["_build"]

# Headings down to level 4 get anchors, so that pages link to sections
# as [text](page.md#section) both here and when read on a forge.
myst_heading_anchors = 4
myst_enable_extensions = ["colon_fence", "deflist"]

# The C and C++ reference from Doxygen's XML (comments of include/*.h*).
breathe_projects = {
    "tovu_fdt": os.environ.get("TOVU_DOXYGEN_XML", str(ROOT / "build" / "docs" / "xml")),
}
breathe_default_project = "tovu_fdt"
breathe_domain_by_extension = {"h": "c", "hpp": "cpp"}
breathe_default_members = ("members",)
breathe_show_include = True

# The Python package's reference from its docstrings: the module that
# CMake builds (TOVU_PYTHON), imported from TOVU_PYTHON_DIR.
sys.path.insert(0, os.environ.get("TOVU_PYTHON_DIR", str(ROOT / "build" / "python")))
autodoc_member_order = "bysource"
autodoc_inherit_docstrings = False  # a member without its own docstring says nothing, not its base's

# Every cross-reference must resolve, except to the C library's and the
# C++ standard library's own names, which no page here defines.
nitpicky = True
nitpick_ignore_regex = [
    (r"c:.*", r"u?int(8|16|32|64)_t|size_t"),
    (r"cpp:.*", r"(std(::.*)?|u?int(8|16|32|64)_t|size_t)"),
    (r"std:ref", r"\w+_8h(pp)?"),  # Doxygen's links to the header files themselves
    # Python's own types, and pybind11's names for "any object" in signatures.
    (r"py:(class|obj|exc)", r"(builtins\.)?(object|int|str|bytes|bool|float|list|tuple|dict|"
                            r"Exception|KeyError|ValueError|OSError|RuntimeError|UserWarning|Warning)"),
    (r"py:(class|obj)", r"handle|pybind11_builtins\..*|enum\..*|os\..*|pathlib\..*|typing\..*|"
                        r"collections\..*|tovu_fdt\._\w+"),
]

html_theme = "sphinx_rtd_theme"
html_theme_options = {"navigation_depth": 3, "collapse_navigation": False}
html_title = f"tovu_fdt {release}"
html_show_sourcelink = False
html_copy_source = False
html_last_updated_fmt = None

# The manual page tovu-fdt(1) is made from the tool's page alone
# (scripts/manpage.sh builds with -t manpage), so it needs no Doxygen XML;
# its date comes from SOURCE_DATE_EPOCH, else today.
man_pages = [("tovu-fdt", "tovu-fdt", "inspect, check, query and edit flattened devicetree blobs", [], 1)]
man_show_urls = False
today_fmt = "%Y-%m-%d"
if tags.has("manpage"):  # noqa: F821 (tags is given by Sphinx)
    extensions = ["myst_parser"]
    root_doc = "tovu-fdt"
    include_patterns = ["tovu-fdt.md"]
