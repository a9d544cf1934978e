#!/usr/bin/env python3
"""The exports of the real dblist, read back by Python's own csv and json
parsers and compared with the values each slot of a fixture must give.
Also: a listing of many buffers comes through a pipe (written by a second
thread) exactly as into a file, and a reader that goes away ends it with
no message; the letters of code pages whose converters hold them back
come back as the bytes they were.

usage: export_test.py [EMULATOR...] DBLIST
"""
import csv
import io
import json
import os
import signal
import subprocess
import sys
import tempfile

# The command that runs dblist: the program, after the emulator if any.
DBLIST = sys.argv[1:-1] + [os.path.abspath(sys.argv[-1])]


def slot(chars, favourite, kind, deletion, crlf=False):
    s = chars.ljust(500, b" ") + favourite + kind + deletion
    return s.ljust(510, b".") + b"\r\n" if crlf else s.ljust(512, b".")


HEADER = b"FIXTURE HEADER".ljust(510, b" ") + b"\r\n"
LONG_TEXT = b'Gin, Tonic "Dry" and a wedge of lime, stirred'
FIXTURE = (
    HEADER
    # a comma and a quote, in the name and in the text beyond it
    + slot(LONG_TEXT, b"y", b"n", b"n")
    # a control character: a terminal title sequence, ESC ... BEL
    + slot(b"Bad\x1b]0;owned\x07Name", b"n", b"y", b"y", crlf=True)
    # a code-page character: 0xA4 is n with tilde in code page 437
    + slot(b"Pi\xa4a Colada", b" ", b" ", b" ")
    # flags that are none of the known values
    + slot(b"Odd flags", b"Y", b"x", b"Q")
    # a record that ends in its line end, too short for any flag
    + b"Short one  \r\n"
    + b" " * 512
)

NAME1 = LONG_TEXT[:30].decode()
# (slot, name, favourite, kind, deletion, text), the middle of slot 3 and
# the encoding it is read in left to fill in.
EXPECTED = [
    (1, NAME1, True, "user", "live", LONG_TEXT.decode()),
    (2, "Bad\x1b]0;owned\x07Name", False, "system", "deleted",
     "Bad\x1b]0;owned\x07Name"),
    (3, "Pi%sa Colada", False, "spare", "blank", "Pi%sa Colada"),
    (4, "Odd flags", False, "unknown", "unknown", "Odd flags"),
    (5, "Short one", False, "unknown", "unknown", "Short one"),
    (6, "", False, "spare", "blank", ""),
]
ENCODINGS = [(None, "\u00f1"), ("cp437", "\u00f1"), ("latin1", "\u00a4"),
             ("utf-8", "\ufffd")]


def expected(char):
    rows = []
    for row in EXPECTED:
        row = list(row)
        if row[0] == 3:
            row[1] %= char
            row[5] %= char
        rows.append(tuple(row))
    return rows


# Code pages whose converters hold each letter back in case a combining
# mark follows it.
HOLDING_BACK = ["cp1255", "cp1258"]


def round_trips(directory):
    """Failures of the letters of each HOLDING_BACK code page's upper half
    that map, exported and encoded back: each must be the byte it was."""
    failures = 0
    for code_page in HOLDING_BACK:
        letters = bytes(b for b in range(0x80, 0x100)
                        if bytes([b]).decode(code_page, "replace") != "\ufffd")
        with open(os.path.join(directory, "letters.dat"), "wb") as f:
            f.write(HEADER + slot(letters, b"n", b"n", b"n"))
        for form in ["csv", "json"]:
            text = run(directory, "--format=" + form,
                       "--encoding=" + code_page, "letters.dat")
            if form == "csv":
                row = list(csv.reader(io.StringIO(text, newline="")))[1]
                values = (row[1], row[5])
            else:
                line = json.loads(text)
                values = (line["name"], line["text"])
            back = tuple(v.encode(code_page, "replace") for v in values)
            if back != (letters[:30], letters):
                print("round trip", form, code_page, values, file=sys.stderr)
                failures += 1
    return failures


def run(directory, *args):
    r = subprocess.run(DBLIST + list(args), cwd=directory,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, check=False)
    if r.returncode != 0 or r.stderr:
        raise AssertionError("%s: status %d, %r" % (args, r.returncode,
                                                   r.stderr))
    if b"\r" in r.stdout:
        raise AssertionError("%s: a CR in the output" % (args,))
    return r.stdout.decode("utf-8")


def through_pipe(directory):
    """Failures of a long listing and its exports through a pipe."""
    failures = 0
    for option in ["--format=text", "--format=csv", "--format=json"]:
        out = os.path.join(directory, "out")
        with open(out, "wb") as f:
            subprocess.run(DBLIST + [option, "long.dat"], cwd=directory,
                           stdout=f, stdin=subprocess.DEVNULL, check=True)
        with open(out, "rb") as f:
            into_file = f.read()
        piped = subprocess.run(DBLIST + [option, "long.dat"], cwd=directory,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, check=False)
        if (piped.returncode, piped.stderr) != (0, b"") or (
                piped.stdout != into_file or len(into_file) < 1 << 20):
            print("pipe", option, piped.returncode, piped.stderr,
                  len(piped.stdout), len(into_file), file=sys.stderr)
            failures += 1
    # A reader that goes away: quietly, killed by SIGPIPE or, where that
    # is ignored (or on Windows), with status 255.
    p = subprocess.Popen(DBLIST + ["long.dat"], cwd=directory,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL)
    p.stdout.read(100000)
    p.stdout.close()
    err = p.stderr.read()
    if p.wait() not in (255, -getattr(signal, "SIGPIPE", 255)) or err:
        print("reader gone", p.returncode, err, file=sys.stderr)
        failures += 1
    return failures


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "sp.dat"), "wb") as f:
            f.write(FIXTURE)
        for encoding, char in ENCODINGS:
            options = [] if encoding is None else ["--encoding=" + encoding]
            want = expected(char)

            text = run(directory, "--format=csv", *options)
            table = list(csv.reader(io.StringIO(text, newline="")))
            got = [table[0]] + [
                (int(r[0]), r[1], {"1": True, "0": False}[r[2]], r[3],
                 r[4], r[5]) for r in table[1:]]
            header = ["slot", "name", "favourite", "kind", "deletion", "text"]
            if got != [header] + want:
                print("csv", encoding, got, file=sys.stderr)
                failures += 1

            text = run(directory, "--format=json", *options)
            objects = [json.loads(line) for line in text.splitlines()]
            got = [tuple(o.values()) for o in objects]
            keys = {tuple(o.keys()) for o in objects}
            if got != want or keys != {tuple(header)} or not text.endswith(
                    "\n"):
                print("json", encoding, got, keys, file=sys.stderr)
                failures += 1
        with open(os.path.join(directory, "long.dat"), "wb") as f:
            f.write(HEADER + FIXTURE[len(HEADER):] * 5000)
        piped = through_pipe(directory)
        lost = round_trips(directory)
    print("%d of %d exports as expected" % (2 * len(ENCODINGS) - failures,
                                           2 * len(ENCODINGS)))
    print("%d of 4 pipe runs as expected" % (4 - piped))
    print("%d of %d round trips as expected" % (2 * len(HOLDING_BACK) - lost,
                                               2 * len(HOLDING_BACK)))
    return 1 if failures or piped or lost else 0


if __name__ == "__main__":
    sys.exit(main())
