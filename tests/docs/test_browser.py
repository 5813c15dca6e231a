"""The built site as a reader's browser shows it: Debian's Chromium,
headless, loads the index and finds the navigation and the search box laid
out and visible, and the search page finds a function.

    TOVU_SITE_DIR=build/docs/site /usr/bin/python3 -m pytest tests/docs/test_browser.py
"""

from __future__ import annotations

import json
import os
import pathlib
import re
import shutil
import subprocess

import pytest

import doc_blocks

SITE = pathlib.Path(os.environ.get("TOVU_SITE_DIR", doc_blocks.ROOT / "build" / "docs" / "site"))

# Offline and quiet: no network services, no first-run work, a new empty profile.
CHROMIUM_FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync"]

# Loads a page into a desktop-sized frame and reports, as JSON in
# <pre id="result">, the boxes of the navigation menu and the search field
# and the links of the menu.
HARNESS = """<!DOCTYPE html>
<html><body><iframe id="page" width="1280" height="900" src="{url}"></iframe>
<script>
document.getElementById("page").addEventListener("load", function () {{
  var doc = this.contentDocument, report = {{}};
  function shown(selector) {{
    var e = doc.querySelector(selector);
    if (!e) return null;
    var box = e.getBoundingClientRect(), style = doc.defaultView.getComputedStyle(e);
    return {{width: box.width, height: box.height, display: style.display, visibility: style.visibility}};
  }}
  report.navigation = shown('[role="navigation"][aria-label="Navigation menu"]');
  report.search = shown('form[action$="search.html"] input[name="q"]');
  report.links = Array.from(doc.querySelectorAll('[aria-label="Navigation menu"] a'),
                            function (a) {{ return a.getAttribute("href"); }});
  var out = document.createElement("pre");
  out.id = "result";
  out.textContent = JSON.stringify(report);
  document.body.appendChild(out);
}});
</script></body></html>
"""


def dump_dom(url: str, profile: pathlib.Path, *extra: str) -> str:
    """The page's DOM after it has loaded and its scripts have run."""
    chromium = shutil.which("chromium")
    assert chromium, "chromium is not on PATH (Debian package chromium)"
    flags = CHROMIUM_FLAGS + [f"--user-data-dir={profile}", "--virtual-time-budget=10000", *extra]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
    done = subprocess.run([chromium, *flags, "--dump-dom", url], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def toctree_pages() -> list[str]:
    """The pages the index's tables of contents list, as built file names."""
    pages = []
    for block in doc_blocks.blocks(doc_blocks.ROOT / "docs" / "index.md"):
        if block.kind == "{toctree}":
            pages += [line.strip() + ".html" for line in block.content.splitlines()
                      if line.strip() and not line.startswith(":")]
    return pages


def test_index_shows_navigation_and_search_box(tmp_path):
    index = SITE / "index.html"
    assert index.is_file(), f"no built site at {SITE}"
    harness = tmp_path / "harness.html"
    harness.write_text(HARNESS.format(url=index.resolve().as_uri()))
    dom = dump_dom(harness.as_uri(), tmp_path / "profile", "--allow-file-access-from-files")
    report = json.loads(re.search(r'<pre id="result">(.*?)</pre>', dom, re.S).group(1))

    for part in ("navigation", "search"):
        box = report[part]
        assert box, f"the index has no {part}"
        assert box["width"] > 100 and box["height"] > 20, f"{part} not laid out: {box}"
        assert box["display"] != "none" and box["visibility"] == "visible", f"{part} hidden: {box}"
    missing = [page for page in toctree_pages() if page not in report["links"]]
    assert not missing, f"the navigation lacks {missing}"


def test_search_finds_a_function(tmp_path):
    url = (SITE / "search.html").resolve().as_uri() + "?q=fdt_check_full"
    dom = dump_dom(url, tmp_path / "profile")
    results = re.search(r'<ul class="search">(.*?)</ul>', dom, re.S)
    assert results, "the search page shows no results list"
    assert 'href="c-api/validate.html#c.fdt_check_full"' in results.group(1)
