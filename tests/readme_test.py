#!/usr/bin/env python3
"""The README stays true to the tree it describes.

Usage: readme_test.py SOURCE_DIR [EMULATOR...] DBLIST

- every shown run of `$ dblist ...` gives, run from SOURCE_DIR with the
  built dblist, exactly the lines shown under it;
- the one `apt-get install` line names exactly the packages of the
  `need` lines of .ci/run;
- .ci/run runs the README's test command;
- every relative link of README.md and docs/*.md names a file that exists.
"""
import pathlib
import re
import shlex
import subprocess
import sys

failures = []


def fail(what):
    failures.append(what)


def shown_runs(text):
    """Each (command, expected lines) of a fenced block that starts `$ `."""
    for block in re.findall(r"^```[^\n]*\n(.*?)^```", text, re.M | re.S):
        lines = block.rstrip("\n").split("\n")
        if lines[0].startswith("$ dblist "):
            yield lines[0][2:], lines[1:]


def check_runs(src, readme, dblist):
    runs = list(shown_runs(readme))
    if not runs:
        fail("README shows no run of dblist")
    program = " ".join(shlex.quote(p) for p in dblist)
    for command, expected in runs:
        real = program + command[len("dblist"):]
        out = subprocess.run(real, shell=True, cwd=src, capture_output=True)
        got = out.stdout.decode("utf-8", "replace").split("\n")
        if got and got[-1] == "":
            got.pop()
        if out.returncode != 0 or got != expected:
            fail(f"`{command}` gives, with status {out.returncode}:\n"
                 + "\n".join(got) + "\nwhere the README shows:\n"
                 + "\n".join(expected))


def check_packages(readme, ci):
    lines = [l for l in readme.split("\n") if "apt-get install" in l]
    if len(lines) != 1:
        fail(f"README has {len(lines)} apt-get install lines, not one")
        return
    words = lines[0].split()
    shown = set(words[words.index("install") + 1:])
    needed = set()
    for line in ci.split("\n"):
        m = re.match(r"\s*need\s+(.*)$", line)
        if m:
            needed.update(m.group(1).split())
    if shown != needed:
        fail("README's apt-get line and .ci/run's need lines differ: only in "
             f"README {sorted(shown - needed)}, only in .ci/run "
             f"{sorted(needed - shown)}")


def check_test_command(readme, ci):
    m = re.search(r"^(cmake --workflow --preset \S+)", readme, re.M)
    if not m:
        fail("README gives no test command")
    elif m.group(1) not in [l.strip() for l in ci.split("\n")]:
        fail(f".ci/run does not run the README's test command `{m.group(1)}`")


def check_links(src):
    pages = [src / "README.md"] + sorted((src / "docs").glob("*.md"))
    for page in pages:
        for target in re.findall(r"\]\(([^)\s]+)\)", page.read_text("utf-8")):
            if re.match(r"[a-z]+:", target):
                continue
            path = target.split("#")[0]
            if path and not (page.parent / path).exists():
                fail(f"{page.relative_to(src)} links to {target}, which is missing")


def main():
    src = pathlib.Path(sys.argv[1])
    dblist = sys.argv[2:]
    readme = (src / "README.md").read_text("utf-8")
    ci = (src / ".ci" / "run").read_text("utf-8")
    check_runs(src, readme, dblist)
    check_packages(readme, ci)
    check_test_command(readme, ci)
    check_links(src)
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
