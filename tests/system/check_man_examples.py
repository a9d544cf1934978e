#!/usr/bin/env python3
"""Checks that a man page shows every word of its example lines.

A word at the start of a macro's argument may be taken for a macro itself
(`.Dl dblist: sp.dat: No such file` loses its `No`), and mandoc -Tlint does
not see it. So each example line (a .Dl line, or a text line inside a
.Bd -literal display) is rendered once as plain text, where nothing is a
macro, and its words must come out, in order, in the page as mandoc
-Tascii renders it.

usage: check_man_examples.py [--os 'NAME VERSION'] PAGE...
With --os, each page's .Os line must name that operating system (the
project and its version).
"""
import re
import subprocess
import sys


def render(source):
    """The page as mandoc -Tascii shows it, overstriking (bold,
    underline) removed."""
    out = subprocess.run(["mandoc", "-Tascii"], input=source.encode(),
                         stdout=subprocess.PIPE, check=True).stdout.decode()
    return re.sub(".\b", "", out)


def example_lines(source):
    """The source of each example line, in page order."""
    lines, literal = [], False
    for line in source.splitlines():
        if line.startswith(".Bd") and "-literal" in line.split():
            literal = True
        elif line.startswith(".Ed"):
            literal = False
        elif line.startswith(".Dl ") or line.startswith(".D1 "):
            lines.append(line[4:])
        elif literal and line.strip() and not line.startswith((".", "'")):
            lines.append(line)
    return lines


def as_plain_text(lines):
    """Each line rendered where no word can be read as a macro: as a text
    line of a literal display, so that only roff escapes are interpreted."""
    page = [".Dd January 1, 2000", ".Dt X 1", ".Os", ".Sh NAME",
            ".Nm x", ".Nd x", ".Sh DESCRIPTION", ".Bd -literal"]
    page += ["\\&" + line for line in lines]
    page += [".Ed"]
    out = render("\n".join(page) + "\n").splitlines()
    start = next(i for i, l in enumerate(out) if l.strip() == "DESCRIPTION")
    shown = [l for l in out[start + 1:] if l.strip()]
    return shown[:len(lines)]


def check(path, want_os):
    with open(path, encoding="utf-8") as f:
        source = f.read()
    problems = []
    os_lines = [l for l in source.splitlines() if l.startswith(".Os")]
    if want_os is not None and os_lines != [".Os " + want_os]:
        problems.append(f".Os is {os_lines!r}, not '.Os {want_os}'")
    # Spacing around punctuation may differ; words may not go missing.
    page = "".join(render(source).split())
    lines = example_lines(source)
    for src, text in zip(lines, as_plain_text(lines)):
        words = text.split()
        for n in range(1, len(words) + 1):
            if "".join(words[:n]) not in page:
                problems.append(f"'{words[n - 1]}' is missing from: {src}")
                break
    for p in problems:
        print(f"{path}: {p}", file=sys.stderr)
    return not problems


def main(argv):
    want_os = None
    if len(argv) > 2 and argv[1] == "--os":
        want_os, argv = argv[2], argv[2:]
    if len(argv) < 2:
        print("usage: check_man_examples.py [--os 'NAME VERSION'] PAGE...",
              file=sys.stderr)
        return 2
    ok = all([check(path, want_os) for path in argv[1:]])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
