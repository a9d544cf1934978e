#!/usr/bin/env python3
"""Both Windows programs on a console, under wine: wine makes a console of
a terminal, so each runs on a pseudo-terminal of its own, and what the
programs hand the console (WriteConsoleW, UTF-16) arrives as UTF-8.
Whatever the console's code page (437, 850 and 65001 in turn, set by
chcp in wine's cmd), the names must show converted all the same, in the
listing, the dry run and a diagnostic. Redirected, the same programs
write the file's own bytes, and a name in a diagnostic as UTF-8.

usage: windows_console_test.py EMULATOR DBLIST DBPURGE
"""
import os
import re
import subprocess
import sys
import tempfile
import tty

EMULATOR = sys.argv[1]
DBLIST = os.path.abspath(sys.argv[2])
DBPURGE = os.path.abspath(sys.argv[3])
ENV = dict(os.environ, LC_ALL="C.UTF-8")


def slot(name, deletion):
    return (name.ljust(500, b" ") + b"nn" + deletion).ljust(512, b".")


# Names in code page 437: e acute and grave, n tilde, sharp s, one half.
FIXTURE = (b"H".ljust(510, b" ") + b"\r\n"
           + slot(b"Caf\x82 Cr\x8ame", b"n")
           + slot(b"Pi\xa4a Colada \xe1\xab", b"y"))
MESSAGE = "Removing deleted records from the cocktail database..."
GREEK = "\u03ba\u03bf\u03ba\u03c4\u03ad\u03b9\u03bb.dat"


def windows_path(path):
    """A path of this machine as the programs under wine see it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def on_console(code_page, args, cwd):
    """Runs the program and arguments `args` on a new pseudo-terminal, its
    console switched to `code_page` first: the status, and the lines the
    terminal was sent (chcp's own first), wine's cursor sequences undone."""
    master, slave = os.openpty()
    tty.setraw(slave)
    command = "chcp %d & %s" % (code_page, " ".join(args))
    proc = subprocess.Popen([EMULATOR, "cmd", "/c", command], cwd=cwd,
                            env=ENV, stdin=slave, stdout=slave, stderr=slave)
    os.close(slave)
    screen = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: no one holds the terminal any longer
            break
        if not chunk:
            break
        screen += chunk
    os.close(master)
    status = proc.wait(timeout=120)
    text = screen.decode("utf-8")
    # Wine draws a run of spaces as "move right", and hides the cursor
    # while it draws.
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
    return status, lines(text)


def lines(text):
    text = text.replace("\r", "")
    return [l.rstrip() for l in text.split("\n") if l.strip()]


def redirected(args, cwd):
    return subprocess.run([EMULATOR] + args, cwd=cwd, env=ENV,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120)


def main():
    failures = []

    def check(what, got, want):
        if got != want:
            failures.append("%s:\n  got  %r\n  want %r" % (what, got, want))

    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "sp.dat"), "wb") as f:
            f.write(FIXTURE)
        # Redirected: the listing is the file's bytes, a name in a
        # diagnostic UTF-8, and the diagnostic ends in CR LF.
        listing = redirected([DBLIST], d)
        check("dblist redirected", (listing.returncode, listing.stderr),
              (0, b""))
        check("dblist redirected keeps the bytes",
              b"Caf\x82 Cr\x8ame" in listing.stdout, True)
        for program, path in (("dblist", DBLIST), ("dbpurge", DBPURGE)):
            r = redirected([path, GREEK], d)
            check(program + " diagnostic redirected", (r.returncode, r.stderr),
                  (255, ("%s: %s: No such file or directory\r\n"
                         % (program, GREEK)).encode()))

        # On a console of each code page: the same lines, the names
        # converted from code page 437.
        dblist, dbpurge = windows_path(DBLIST), windows_path(DBPURGE)
        for cp in (437, 850, 65001):
            chcp = "Active code page: %d" % cp
            status, shown = on_console(cp, [dblist], d)
            check("dblist, cp %d" % cp, (status, shown),
                  (0, [chcp] + lines(listing.stdout.decode("cp437"))))
            status, shown = on_console(cp, [dbpurge, "--dry-run"], d)
            check("dbpurge --dry-run, cp %d" % cp, (status, shown),
                  (0, [chcp, "  2,Pi\u00f1a Colada \u00df\u00bd"
                       "                ,         ,user  ,deleted",
                       "1 of 2 records would be removed"]))
            # A name outside the ANSI code page in a diagnostic, after
            # the purge's message, ended on a console.
            for program, path, first in (("dblist", dblist, []),
                                         ("dbpurge", dbpurge, [MESSAGE])):
                want = "%s: %s: No such file or directory" % (program, GREEK)
                status, shown = on_console(cp, [path, GREEK], d)
                check("%s diagnostic, cp %d" % (program, cp), (status, shown),
                      (255, [chcp] + first + [want]))

    for f in failures:
        print(f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
