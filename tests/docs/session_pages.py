"""Where the console sessions of each page run (sessions.py --context).

Every page with a ```console block is listed under exactly one context;
the site's tests check that, so no session the documentation shows goes
unrun. Paths are relative to the source tree's root.
"""

CONTEXTS = {
    # The host build: the tool (build/tools) and the examples on PATH, the
    # corpus blobs and the example sources copied into the folder.
    "build-tree": [
        "docs/tovu-fdt.md",
        "docs/source-language.md",
        "docs/python.md",
    ],
    # The ARMv7 build: commands as run from the source root, with build-arm/
    # and tests/ reachable from the session's folder.
    "arm-build": [
        "docs/kernel-module/index.md",
    ],
    # An installed prefix (scripts/package_test.sh): the installed tool,
    # headers and libraries, as a user meets them.
    "installed": [
        "README.md",
        "docs/getting-started.md",
        "docs/consuming.md",
    ],
}
