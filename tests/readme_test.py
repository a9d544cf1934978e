#!/usr/bin/env python3
"""The README stays true to the tree it describes.

Usage: readme_test.py SOURCE_DIR [EMULATOR...] DBLIST
       readme_test.py --fences SOURCE_DIR CMARK

- every shown run of `$ dblist ...` gives, run from SOURCE_DIR with the
  built dblist, exactly the lines shown under it;
- the `apt-get install` lines, one for a root shell and the same with
  `sudo`, each after an `apt-get update`, name exactly the packages of
  the `need` lines of .ci/run;
- .ci/run runs the README's test command;
- every relative link of README.md and docs/*.md names a file that exists.

With --fences, README.md as a CommonMark reader renders it (cmark, from
the Debian package of that name, which the `need` lines of .ci/run
install): every code fence stands on a line of its own, and the code
blocks and headings cmark finds are those a reader of the text sees; a
fence closed on a line with text after it would make the rest of the page
code. Exits 77 (skipped) where CMARK is not found.
"""
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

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
    lines = [l.strip() for l in readme.split("\n") if "apt-get install" in l]
    as_root = [l for l in lines if l.startswith("apt-get ")]
    with_sudo = [l for l in lines if l.startswith("sudo apt-get ")]
    if len(as_root) != 1 or len(with_sudo) != 1 or len(lines) != 2:
        fail("README needs two apt-get install lines, one as root and one "
             f"with sudo, not: {lines}")
        return
    if with_sudo[0] != as_root[0].replace("apt-get ", "sudo apt-get "):
        fail("README's sudo line is not its root line with sudo:\n"
             f"{as_root[0]}\n{with_sudo[0]}")
    needed = set()
    for line in ci.split("\n"):
        m = re.match(r"\s*need\s+(.*)$", line)
        if m:
            needed.update(m.group(1).split())
    for line in lines:
        commands = [c.split() for c in line.split("&&")]
        if commands[0][-2:] != ["apt-get", "update"]:
            fail(f"README's line does not begin with apt-get update: {line}")
        words = commands[-1]
        shown = {w for w in words[words.index("install") + 1:]
                 if not w.startswith("-")}
        if shown != needed:
            fail("README's apt-get line and .ci/run's need lines differ: only "
                 f"in README {sorted(shown - needed)}, only in .ci/run "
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


def blocks_and_headings(text):
    """The code blocks and headings as the lines read: a fence opens with
    ``` and an info word, and must close with ``` alone on its line."""
    blocks, headings, block = [], [], None
    for number, line in enumerate(text.split("\n"), 1):
        if block is None:
            if line.startswith("```"):
                if "`" in line[3:]:
                    fail(f"README.md:{number}: a fence with text after it: "
                         f"{line}")
                block = []
            elif re.match(r"#{1,6} ", line):
                headings.append(line.lstrip("#").strip())
        elif line.startswith("```"):
            if line.rstrip() != "```":
                fail(f"README.md:{number}: a closing fence with text on its "
                     f"line: {line}")
            blocks.append("".join(l + "\n" for l in block))
            block = None
        else:
            block.append(line)
    if block is not None:
        fail("README.md: a code block is never closed")
    return blocks, headings


def check_fences(src, cmark):
    readme = (src / "README.md").read_text("utf-8")
    blocks, headings = blocks_and_headings(readme)
    xml = subprocess.run([cmark, "--to", "xml"], input=readme.encode(),
                         capture_output=True, check=True).stdout
    ns = "{http://commonmark.org/xml/1.0}"
    root = ET.fromstring(xml)
    rendered = [b.text or "" for b in root.iter(ns + "code_block")]
    # The heading's text and code spans, without the XML's indentation.
    titles = ["".join(t for t in h.itertext() if t.strip() or "\n" not in t)
              for h in root.iter(ns + "heading")]
    if rendered != blocks:
        fail(f"cmark finds {len(rendered)} code blocks where the lines hold "
             f"{len(blocks)}; the first that differs:\n"
             + next((r for r, b in zip(rendered, blocks) if r != b),
                    "(one is cut short)")[:400])
    if titles != [re.sub(r"`", "", h) for h in headings]:
        fail(f"cmark finds the headings {titles}, the lines {headings}")


def main():
    if sys.argv[1] == "--fences":
        cmark = shutil.which(sys.argv[3])
        if cmark is None:
            print(f"{sys.argv[3]} not found: skipped", file=sys.stderr)
            return 77
        check_fences(pathlib.Path(sys.argv[2]), cmark)
        for f in failures:
            print(f, file=sys.stderr)
        return 1 if failures else 0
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
