"""Highlighting for devicetree source as this compiler reads it: Pygments'
Devicetree lexer, which knows neither character literals ('A'), path
references (&{/soc/serial@2000}) nor top-level &label { ... } blocks with
unit-addressed children, extended by those three.
"""

from pygments.lexer import bygroups, inherit
from pygments.lexers.devicetree import DevicetreeLexer
from pygments.token import Name, Punctuation, String, Whitespace


class SourceLexer(DevicetreeLexer):
    name = "Devicetree source"
    aliases = ["dts"]

    tokens = {
        "statements": [
            (r"'(?:\\.|[^'\\\n])+'", String.Char),
            (r"&\{[^}\n]*\}", Name.Label),
            inherit,
        ],
        "root": [
            (r"(&[A-Za-z_]\w*|&\{[^}\n]*\})(\s*)(\{)", bygroups(Name.Label, Whitespace, Punctuation), "node"),
            inherit,
        ],
    }


def setup(app):
    app.add_lexer("dts", SourceLexer)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
