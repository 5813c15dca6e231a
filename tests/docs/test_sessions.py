"""The session runner itself: a transcript passes only when every command
prints what it shows and exits as it shows, so that a page cannot drift
from what its commands do without a test failing."""

from __future__ import annotations

import os

import pytest

import sessions

CASES = [
    # (transcript, passes)
    ("$ echo hello\nhello\n", True),
    ("$ echo hello\nhullo\n", False),
    ("$ echo hello\n", False),  # prints what the page does not show
    ("$ true\n$ echo two\ntwo\n", True),
    ("$ false\n", False),  # fails where the page shows success
    ("$ false\n[1]\n", True),
    ("$ exit 3\n[2]\n", False),
    ("$ printf 'a\\nb\\nc\\nd\\n'\na\n...\nd\n", True),
    ("$ printf 'a\\nd\\n'\na\n...\nd\n", True),  # "..." may stand for no line
    ("$ printf 'a\\nb\\n'\na\n...\nc\n", False),
    ("$ echo loaded 123 bytes\nloaded ... bytes\n", True),
    ("$ echo loaded 123 words\nloaded ... bytes\n", False),
    ("$ echo out; echo err >&2\nout\nerr\n", True),  # standard output, then standard error
    ("$ echo err >&2; exit 2\nerr\n[2]\n", True),
    ("$ echo one \\\n  two\none two\n", True),  # a continued command line
    ("$ echo x >file\n$ cat file\nx\n", True),  # one folder for the whole session
]


@pytest.mark.parametrize("transcript,passes", CASES)
def test_transcript(tmp_path, transcript, passes):
    steps = sessions.parse(transcript, "case")
    failures = sessions.run(steps, tmp_path, dict(os.environ, LC_ALL="C.UTF-8"))
    assert (not failures) == passes, failures


def test_output_before_any_command_is_an_error():
    with pytest.raises(ValueError, match="case:1: output before the first command"):
        sessions.parse("hello\n$ echo hello\n", "case")


def test_a_failure_names_the_command_and_shows_the_difference(tmp_path):
    failures = sessions.run(sessions.parse("$ echo hello\nhullo\n", "page.md", 7), tmp_path, dict(os.environ))
    assert len(failures) == 1
    assert failures[0].startswith("page.md:7: $ echo hello")
    assert "-hullo" in failures[0] and "+hello" in failures[0]
