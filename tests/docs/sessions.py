#!/usr/bin/python3
"""Runs the shell sessions that the documentation shows, and compares
what each command prints with what the page says it prints.

A session is a transcript. A line starting with "$ " is a command (a line
ending in a backslash continues on the next one); the lines after it are
what the command prints, its standard output followed by its standard
error; a last line "[N]" is its exit status when that is not 0. A line
"..." stands for any number of lines, and "..." within a line for any
text. A command followed by no lines prints nothing and succeeds.

Transcripts are .console files, or the ```console blocks of a Markdown
page (all blocks of a page are one session, run in order); --context
NAME runs the pages that session_pages.py lists for NAME. Each session
runs in a new temporary folder holding copies of the --files and the
--link symbolic links, with the --bin folders first on PATH.

    sessions.py [--bin DIR]... [--emulator 'qemu-arm -L ...'] [--files PATH]...
                [--link NAME=TARGET]... [--env NAME=VALUE]...
                [--context NAME] [SESSION.console|PAGE.md]...
"""

from __future__ import annotations

import argparse
import dataclasses
import difflib
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import doc_blocks  # noqa: E402
import session_pages  # noqa: E402

COMMAND_TIMEOUT = 120  # seconds; a hung command fails the session
_STATUS = re.compile(r"\[(\d+)\]")


@dataclasses.dataclass
class Step:
    """One command of a session and what it should print."""

    where: str  # file:line of the command, for messages
    command: str
    expected: list[str] = dataclasses.field(default_factory=list)
    status: int = 0


def parse(text: str, source: str, first_line: int = 1) -> list[Step]:
    """The steps of one transcript; source and first_line place it for messages."""
    steps: list[Step] = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.startswith("$ "):
            if not steps:
                raise ValueError(f"{source}:{first_line + i}: output before the first command")
            steps[-1].expected.append(line)
            i += 1
            continue
        where = f"{source}:{first_line + i}"
        command = line[2:]
        while command.endswith("\\") and i + 1 < len(lines):
            i += 1
            command += "\n" + lines[i]  # bash takes backslash-newline as a continuation
        steps.append(Step(where, command))
        i += 1
    for step in steps:
        while step.expected and not step.expected[-1].strip():
            step.expected.pop()
        if step.expected and (m := _STATUS.fullmatch(step.expected[-1].strip())):
            step.status = int(m.group(1))
            step.expected.pop()
    return steps


def sessions_of(path: pathlib.Path) -> list[Step]:
    """The one session of a .console file, or of a Markdown page's console blocks."""
    if path.suffix == ".md":
        steps = []
        for block in doc_blocks.blocks(path):
            if block.kind == "console":
                steps += parse(block.content, str(path), block.line + 1)
        return steps
    return parse(path.read_text(encoding="utf-8"), str(path))


def _line_pattern(line: str) -> str:
    if line == "...":
        return r"(?:.*\n)*?"
    return ".*?".join(map(re.escape, line.split("..."))) + r"\n"


def matches(expected: list[str], actual: str) -> bool:
    """Whether the output fits the expected lines ("..." as described above)."""
    pattern = "".join(map(_line_pattern, expected))
    return re.fullmatch(pattern, actual if actual.endswith("\n") or not actual else actual + "\n") is not None


def wrap_for_emulator(bin_dirs: list[pathlib.Path], emulator: list[str], into: pathlib.Path) -> list[pathlib.Path]:
    """Scripts in into/ that run each ELF program of bin_dirs under the emulator."""
    into.mkdir()
    for folder in bin_dirs:
        for program in sorted(folder.iterdir()):
            if not (program.is_file() and os.access(program, os.X_OK)):
                continue
            with open(program, "rb") as f:
                if f.read(4) != b"\x7fELF":
                    continue
            wrapper = into / program.name
            wrapper.write_text(f"#!/bin/sh\nexec {shlex.join(emulator)} {shlex.quote(str(program))} \"$@\"\n")
            wrapper.chmod(0o755)
    return [into]


def seed(folder: pathlib.Path, files: list[pathlib.Path], links: list[str]) -> None:
    """Copies each file, or every file of each folder, into folder, and
    makes the NAME=TARGET links there."""
    for path in files:
        for source in sorted(path.iterdir()) if path.is_dir() else [path]:
            if source.is_file():
                shutil.copy(source, folder / source.name)
    for link in links:
        name, _, target = link.partition("=")
        (folder / name).symlink_to(pathlib.Path(target).resolve())


def run(session: list[Step], folder: pathlib.Path, env: dict[str, str]) -> list[str]:
    """Runs the steps in folder; returns a message per step that went wrong."""
    failures = []
    for step in session:
        try:
            done = subprocess.run(["bash", "-c", step.command], cwd=folder, env=env, capture_output=True,
                                  text=True, errors="replace", timeout=COMMAND_TIMEOUT)
        except subprocess.TimeoutExpired:
            failures.append(f"{step.where}: $ {step.command}\n  timed out after {COMMAND_TIMEOUT} s")
            continue
        actual = done.stdout + done.stderr
        problems = []
        if done.returncode != step.status:
            problems.append(f"  exit status {done.returncode}, the page says {step.status}")
        if not matches(step.expected, actual):
            diff = difflib.unified_diff(step.expected, actual.splitlines(), "the page", "the command", lineterm="")
            problems.append("  output differs:\n" + "\n".join("    " + line for line in diff))
        if problems:
            failures.append(f"{step.where}: $ {step.command}\n" + "\n".join(problems))
    return failures


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sessions", nargs="*", type=pathlib.Path)
    parser.add_argument("--context", choices=sorted(session_pages.CONTEXTS),
                        help="also run the pages listed for this context")
    parser.add_argument("--bin", action="append", default=[], type=pathlib.Path,
                        help="a folder of programs put first on PATH")
    parser.add_argument("--emulator", default="", help="command that runs the --bin programs (cross builds)")
    parser.add_argument("--files", action="append", default=[], type=pathlib.Path,
                        help="a file, or a folder of files, copied into each session's folder")
    parser.add_argument("--link", action="append", default=[], help="NAME=TARGET: a link in each session's folder")
    parser.add_argument("--env", action="append", default=[], help="NAME=VALUE set for every command")
    args = parser.parse_args()
    if args.context:
        args.sessions += [doc_blocks.ROOT / page for page in session_pages.CONTEXTS[args.context]]
    if not args.sessions:
        parser.error("no session given")

    failures = []
    with tempfile.TemporaryDirectory(prefix="tovu-sessions-") as tmp:
        bin_dirs = [d.resolve() for d in args.bin]
        if args.emulator:
            bin_dirs = wrap_for_emulator(bin_dirs, shlex.split(args.emulator), pathlib.Path(tmp, "bin"))
        env = dict(os.environ, LC_ALL="C.UTF-8", PATH=os.pathsep.join(map(str, bin_dirs + [os.environ["PATH"]])))
        env.update(item.split("=", 1) for item in args.env)
        for n, path in enumerate(args.sessions):
            steps = sessions_of(path)
            if not steps:
                failures.append(f"{path}: no session to run")
                continue
            folder = pathlib.Path(tmp, f"session{n}")
            folder.mkdir()
            seed(folder, args.files, args.link)
            failures += run(steps, folder, dict(env, HOME=str(folder)))
            print(f"{path}: {len(steps)} commands run")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
