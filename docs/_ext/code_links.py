"""Links inline code that names a C function, macro or structure of
tovu_fdt.h to its reference entry: `fdt_getprop()`, `FDT_ERR_NOSPACE`
(also negated, `-FDT_ERR_NOSPACE`) and `struct fdt_header`.

The pages stay plain Markdown that reads well on a forge too, and since
the build is nitpicky, a name that has no entry (misspelt, or removed from
the header) fails the build instead of going stale.
"""

import re

from docutils import nodes
from sphinx import addnodes

_KINDS = (
    (re.compile(r"(fdt_[a-z0-9_]+)\(\)"), "func"),
    (re.compile(r"-?(FDT_[A-Z0-9_]+|TOVU_FDT_VERSION(?:_[A-Z]+)?)"), "macro"),
    (re.compile(r"struct (fdt_[a-z_]+)"), "struct"),
)


def _target(text):
    for pattern, kind in _KINDS:
        match = pattern.fullmatch(text)
        if match:
            return kind, match.group(1)
    return None


def _link_code(app, doctree):
    for literal in list(doctree.findall(nodes.literal)):
        if isinstance(literal.parent, (nodes.reference, addnodes.pending_xref, addnodes.desc_signature)):
            continue
        found = _target(literal.astext())
        if not found:
            continue
        kind, name = found
        xref = addnodes.pending_xref("", refdomain="c", reftype=kind, reftarget=name, refexplicit=True,
                                     refwarn=True, refdoc=app.env.docname)
        literal.replace_self(xref)
        xref += literal


def setup(app):
    app.connect("doctree-read", _link_code)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
