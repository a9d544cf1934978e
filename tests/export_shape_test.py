#!/usr/bin/env python3
"""The shape of the real dblist's exports against a model of a fixture:
each of --no-header, --delimiter, --columns, --records, --bom and --output
for csv and json, read back by Python's csv and json parsers; each
--dialect of --format=sql loaded, twice with --drop-table, by the real
sqlite3 and by PostgreSQL's psql -f (on a server of its own, in a client
encoding of UTF8 and of WIN1252), each column's type and value read back;
the csv loaded by sqlite3's .import and psql's \\copy into the table the
sql export makes, and read by pandas and csvkit, each value checked.

usage: export_shape_test.py MODE [EMULATOR...] DBLIST
  MODE  shape (csv and json), sqlite, psql, pandas or csvkit; the last
        three exit with 77 (skipped) when the tools are missing.
"""
import csv
import fcntl
import io
import json
import os
import pwd
import select
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

MODE = sys.argv[1]
DBLIST = sys.argv[2:-1] + [os.path.abspath(sys.argv[-1])]
# Diagnostics end in the host's line ends: CR LF for the Windows build,
# which runs under an emulator.
EOL = b"\r\n" if len(DBLIST) > 1 else b"\n"
SKIPPED = 77


def slot(chars, favourite, kind, deletion, crlf=False):
    s = chars.ljust(500, b" ") + favourite + kind + deletion
    return s.ljust(510, b".") + b"\r\n" if crlf else s.ljust(512, b".")


LONG_TEXT = b'Gin, Tonic "Dry" and a wedge of lime, stirred'
TRICKY = b'Tom, "Cat"\x00 Sour; it\'s'
STRAY = slot(b"StrayCR gone", b"n", b"y", b"y", crlf=True)
NUL_NAME = b"\x00".ljust(30, b" ") + b"Shake with ice"
FIXTURE = (
    b"FIXTURE HEADER".ljust(510, b" ") + b"\r\n"
    # a comma, a quote, a NUL, a semicolon and an apostrophe in a name
    + slot(TRICKY, b"y", b"n", b"n")
    # the same in a record its line end cuts short inside the name field
    + b'Short, "one"\x00\r\n'
    # a stray CR: the records after it lie one byte off the slots
    + STRAY[:5] + b"\r" + STRAY[5:]
    # 0xA4 is n with tilde in code page 437; every flag a space
    + slot(b"Pi\xa4a Colada", b" ", b" ", b" ")
    + slot(b"Odd flags", b"Y", b"x", b"Q")
    + slot(b"Old \\ Pal", b"n", b"n", b"y")
    + slot(LONG_TEXT, b"n", b"y", b"n")
    + b" " * 512
    # a name that is a NUL alone, empty once it is left out, and a recipe
    + slot(NUL_NAME, b"n", b"n", b"n")
)

# The default columns; recipe only when asked for.
COLUMNS = ["slot", "name", "favourite", "kind", "deletion", "text"]
ALL_COLUMNS = COLUMNS + ["recipe"]
TRICKY_TEXT = TRICKY.decode()
MODEL = [
    dict(zip(ALL_COLUMNS, row)) for row in [
        (1, TRICKY_TEXT, True, "user", "live", TRICKY_TEXT, ""),
        (2, 'Short, "one"\x00', False, "unknown", "unknown",
         'Short, "one"\x00', ""),
        (3, "StrayCR gone", False, "system", "deleted", "StrayCR gone", ""),
        (4, "Pi\u00f1a Colada", False, "spare", "blank", "Pi\u00f1a Colada",
         ""),
        (5, "Odd flags", False, "unknown", "unknown", "Odd flags", ""),
        (6, "Old \\ Pal", False, "user", "deleted", "Old \\ Pal", ""),
        (7, LONG_TEXT[:30].decode(), False, "system", "live",
         LONG_TEXT.decode(), LONG_TEXT[30:].decode()),
        (8, "", False, "spare", "blank", "", ""),
        (9, "\x00", False, "user", "live", NUL_NAME.decode(),
         "Shake with ice"),
    ]
]
# The slots a purge removes: those flagged deleted, and only those.
DELETED = [3, 6]


def model(records="all", columns=COLUMNS):
    takes = {"all": lambda r: True,
             "kept": lambda r: r["slot"] not in DELETED,
             "deleted": lambda r: r["slot"] in DELETED,
             "live": lambda r: r["deletion"] == "live"}[records]
    return [{c: r[c] for c in columns} for r in MODEL if takes(r)]


def without_nul(rows):
    """The model as csv and SQL have it: a NUL left out of every value."""
    return [{c: v.replace("\x00", "") if isinstance(v, str) else v
             for c, v in r.items()} for r in rows]


def run(directory, args):
    r = subprocess.run(DBLIST + args, cwd=directory, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                       check=False)
    return r.returncode, r.stdout, r.stderr


def exported(directory, args):
    status, out, err = run(directory, args)
    if status != 0 or err:
        raise AssertionError("%s: status %d, %r" % (args, status, err))
    if b"\r" in out:
        raise AssertionError("%s: a CR in the output" % (args,))
    return out


def read_csv(data, delimiter=",", header=True, columns=COLUMNS):
    table = list(csv.reader(io.StringIO(data.decode(), newline=""),
                            delimiter=delimiter))
    if header:
        if table[0] != columns:
            return ["header", table[0]]
        table = table[1:]
    words = {"1": True, "0": False}
    return [{c: int(v) if c == "slot" else words[v] if c == "favourite"
             else v for c, v in zip(columns, row)} for row in table]


def read_json(data):
    return [json.loads(line) for line in data.decode().splitlines()]


def check_shape(directory):
    """csv and json: each option alone and together, against the model."""
    bom = b"\xef\xbb\xbf"
    cols = ["text", "slot", "deletion"]
    csv_cases = [
        # (options, delimiter, header, columns, records, bom)
        ([], ",", True, COLUMNS, "all", False),
        (["--no-header"], ",", False, COLUMNS, "all", False),
        (["--delimiter=;"], ";", True, COLUMNS, "all", False),
        (["--delimiter", "\t"], "\t", True, COLUMNS, "all", False),
        (["--delimiter=\\t"], "\t", True, COLUMNS, "all", False),
        (["--columns=" + ",".join(cols)], ",", True, cols, "all", False),
        (["--columns=name,recipe"], ",", True, ["name", "recipe"], "all",
         False),
        (["--records=kept"], ",", True, COLUMNS, "kept", False),
        (["--records=deleted"], ",", True, COLUMNS, "deleted", False),
        (["--records=all"], ",", True, COLUMNS, "all", False),
        (["--records=live"], ",", True, COLUMNS, "live", False),
        (["--bom"], ",", True, COLUMNS, "all", True),
        (["--delimiter=;", "--bom", "--no-header", "--columns=name,slot",
          "--records=deleted"], ";", False, ["name", "slot"], "deleted",
         True),
    ]
    failures = 0
    for options, delimiter, header, columns, records, with_bom in csv_cases:
        out = exported(directory, ["--format=csv"] + options)
        if out.startswith(bom) != with_bom:
            print("csv bom", options, out[:10], file=sys.stderr)
            failures += 1
        got = read_csv(out[len(bom):] if with_bom else out, delimiter,
                       header, columns)
        if got != without_nul(model(records, columns)):
            print("csv", options, got, file=sys.stderr)
            failures += 1
    json_cases = [
        ([], COLUMNS, "all"),
        (["--columns=kind,name"], ["kind", "name"], "all"),
        (["--columns=slot,recipe"], ["slot", "recipe"], "all"),
        (["--records=kept"], COLUMNS, "kept"),
        (["--records=deleted", "--columns=slot"], ["slot"], "deleted"),
        (["--records=live", "--columns=name,deletion"], ["name", "deletion"],
         "live"),
    ]
    for options, columns, records in json_cases:
        got = read_json(exported(directory, ["--format=json"] + options))
        if got != model(records, columns) or any(
                list(o) != columns for o in got):
            print("json", options, got, file=sys.stderr)
            failures += 1
    # The text listing takes --records too: the deleted slots' lines.
    listing = exported_listing(directory, ["--records=deleted"])
    if [int(line[:3]) for line in listing] != DELETED:
        print("text --records=deleted", listing, file=sys.stderr)
        failures += 1
    return failures + check_ebcdic(directory) + check_output(directory)


# Names in IBM037, an EBCDIC code page, whose 0x25 is a line feed: a byte
# the file's layout takes for no line end becomes one in the export.
EBCDIC_NAMES = ["Two\nlines", 'Comma, "quote"', "Plain"]


def check_ebcdic(directory):
    """csv from a code page that maps bytes to a line feed, a comma and a
    quote: each value quoted as the UTF-8 it becomes needs."""
    with open(os.path.join(directory, "ebcdic.dat"), "wb") as f:
        f.write(FIXTURE[:512] + b"".join(
            slot(n.encode("cp037"), b"n", b"n", b"n") for n in EBCDIC_NAMES))
    columns = ["slot", "name"]
    out = exported(directory, ["--format=csv", "--encoding=IBM037",
                               "--columns=slot,name", "ebcdic.dat"])
    try:
        got = read_csv(out, columns=columns)
    except ValueError:  # a row cut at a line feed: no slot number
        got = out
    want = [{"slot": i + 1, "name": n} for i, n in enumerate(EBCDIC_NAMES)]
    if got != want:
        print("csv IBM037", got, file=sys.stderr)
        return 1
    return 0


def exported_listing(directory, args):
    status, out, err = run(directory, args)
    if status != 0 or err:
        raise AssertionError("%s: status %d, %r" % (args, status, err))
    return out.split(b"\r\n")[1:]


def check_output(directory):
    """--output: the same bytes as standard output, a longer file emptied
    first, never the database itself, and each failure one line that names
    the file."""
    failures = 0
    for fmt in ["text", "csv", "json", "sql"]:
        want = subprocess.run(DBLIST + ["--format=" + fmt], cwd=directory,
                              stdout=subprocess.PIPE, check=True).stdout
        with open(os.path.join(directory, "out"), "wb") as f:
            f.write(b"x" * (len(want) + 4096))
        status, out, err = run(directory, ["--format=" + fmt, "--output=out"])
        with open(os.path.join(directory, "out"), "rb") as f:
            got = f.read()
        if (status, out, err, got) != (0, b"", b"", want):
            print("--output", fmt, status, err, len(got), len(want),
                  file=sys.stderr)
            failures += 1
    with open(os.path.join(directory, "sp.dat"), "rb") as f:
        before = f.read()
    bad = [
        # (options, status, standard error)
        (["--output=sp.dat"], 2,
         b"dblist: the output 'sp.dat' is the database file" + EOL),
        (["--output=link.dat"], 255,
         b"dblist: link.dat: is the database file" + EOL),
        (["--output=./sp.dat"], 255,
         b"dblist: ./sp.dat: is the database file" + EOL),
        # The journal's place, however spelled: a file made there would be
        # taken for an interrupted purge's journal.
        (["--output=./sp.dat-journal"], 255,
         b"dblist: ./sp.dat-journal: is the database file's journal" + EOL),
        (["--output=here/sp.dat-journal"], 255,
         b"dblist: here/sp.dat-journal: is the database file's journal" + EOL),
        (["--output=no/such/dir"], 255,
         b"dblist: no/such/dir: No such file or directory" + EOL),
        (["--output="], 2, None),
    ]
    if os.path.exists("/dev/full"):
        bad.append((["--format=csv", "--output=/dev/full"], 255,
                    b"dblist: /dev/full: No space left on device" + EOL))
    os.symlink("sp.dat", os.path.join(directory, "link.dat"))
    os.symlink(".", os.path.join(directory, "here"))
    journal = os.path.join(directory, "sp.dat-journal")
    for options, want_status, want_err in bad:
        status, out, err = run(directory, options)
        with open(os.path.join(directory, "sp.dat"), "rb") as f:
            after = f.read()
        if (status != want_status or out or after != before or
                os.path.exists(journal) or
                (want_err is not None and not err.startswith(want_err)) or
                err.count(EOL) != (1 if want_status == 255 else 2)):
            print("--output refused", options, status, err, file=sys.stderr)
            failures += 1
    os.remove(os.path.join(directory, "link.dat"))
    os.remove(os.path.join(directory, "here"))
    return failures + output_faults(directory) + streams(directory)


def streams(directory):
    """A FIFO as --output is opened before the database is, so that a
    reader slow to come holds back no purge; with a database that then
    fails to open, the reader gets nothing and the status is 255. Standard
    input as the file, a pipe or the database's own bytes, takes no lock.
    """
    if not hasattr(os, "mkfifo") or len(DBLIST) != 1:
        print("streams: no FIFOs, or an emulator: skipped")
        return 0
    failures = 0
    fifo = os.path.join(directory, "fifo")
    os.mkfifo(fifo)
    csv_export = exported(directory, ["--format=csv"])
    listing = exported_text(directory, [])
    database = open(os.path.join(directory, "sp.dat"), "rb")
    try:
        # A purge holds the lock: dblist has the FIFO's reader before it
        # waits for the lock.
        fcntl.flock(database, fcntl.LOCK_EX)
        p = subprocess.Popen(DBLIST + ["--format=csv", "--output=fifo"],
                             cwd=directory, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        said = []

        def then_unlock():
            # Once it says it waits, the lock is let go.
            said.append(line_within(p.stderr, 10))
            fcntl.flock(database, fcntl.LOCK_UN)

        opened, got = read_fifo(fifo, 10, then_unlock)
        status, err = finish(p)
        if (not opened or status != 0 or got != csv_export or
                said[0] + err != b"dblist: sp.dat: waiting for another "
                b"dbpurge or dblist to finish" + EOL):
            print("fifo", opened, status, said, err, len(got),
                  file=sys.stderr)
            failures += 1
        # A database that fails to open: an empty read, and 255.
        p = subprocess.Popen(DBLIST + ["--output=fifo", "gone.dat"],
                             cwd=directory, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        opened, got = read_fifo(fifo, 30)
        status, err = finish(p)
        if (opened, status, got, err) != (
                True, 255, b"",
                b"dblist: gone.dat: No such file or directory" + EOL):
            print("fifo, no database", opened, status, got, err,
                  file=sys.stderr)
            failures += 1
        # Standard input: no lock, not even while a purge holds one.
        fcntl.flock(database, fcntl.LOCK_EX)
        for how in ["file", "pipe"]:
            with open(os.path.join(directory, "sp.dat"), "rb") as f:
                kwargs = {"stdin": f} if how == "file" else {
                    "input": FIXTURE}
                try:
                    r = subprocess.run(DBLIST + ["-"], cwd=directory,
                                       stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=30,
                                       check=False, **kwargs)
                    outcome = (r.returncode, r.stdout == listing, r.stderr)
                except subprocess.TimeoutExpired:
                    outcome = "held back"
            if outcome != (0, True, b""):
                print("standard input", how, outcome, file=sys.stderr)
                failures += 1
        fcntl.flock(database, fcntl.LOCK_UN)
    finally:
        database.close()
        os.remove(fifo)
    return failures


def line_within(pipe, timeout):
    """The first line from `pipe`, or what came of it within `timeout`
    seconds."""
    line = b""
    end = time.monotonic() + timeout
    while not line.endswith(b"\n") and time.monotonic() < end:
        ready, _, _ = select.select([pipe], [], [], end - time.monotonic())
        if not ready:
            break
        byte = os.read(pipe.fileno(), 1)
        if not byte:
            break
        line += byte
    return line


def finish(p):
    """The status and standard error of `p`, killed after a minute."""
    try:
        _, err = p.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        _, err = p.communicate()
    return p.returncode, err


def read_fifo(fifo, timeout, then=lambda: None):
    """Opens `fifo` to read, as its writer's reader: whether the writer
    had it open within `timeout` seconds; then calls `then` and reads all
    it writes. A writer that never came is stood in for, so as not to
    wait for ever."""
    reader = []
    opening = threading.Thread(target=lambda: reader.append(open(fifo, "rb")))
    opening.start()
    opening.join(timeout)
    opened = not opening.is_alive()
    if not opened:
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
    opening.join()
    then()
    with reader[0] as f:
        return opened, f.read()


def exported_text(directory, args):
    status, out, err = run(directory, args)
    if status != 0 or err:
        raise AssertionError("%s: status %d, %r" % (args, status, err))
    return out


def temporaries(directory):
    return [n for n in os.listdir(directory) if n.endswith(".tmp")]


def output_faults(directory):
    """--output is written beside it (a file with no name, where the file
    system has them, named only once flushed) and put in place by a
    rename only once whole. A system call of the run failed,
    the first time or every time (strace, on the real program only): the
    output's own (the checks of what it is, the temporary's writes and
    flush, its permissions, its naming, the rename), or a read of the database in its
    middle. Each ends in status 255 and one line that names the file that
    failed; the old output is left as it was, no temporary stays, and the
    database is untouched. Only a failed flush of the directory comes
    after the new output is in place."""
    if shutil.which("strace") is None or len(DBLIST) != 1:
        print("output faults: no strace, or an emulator: skipped")
        return 0
    out = os.path.join(directory, "out.csv")
    big = os.path.join(directory, "big.dat")
    # Several buffers of output and of reads, for a failure after the
    # first of them.
    before = FIXTURE[:512] + FIXTURE[512:] * 500
    with open(big, "wb") as f:
        f.write(before)
    whole = exported(directory, ["--format=csv", "big.dat"])
    reasons = {"EIO": b"Input/output error",
               "ENOSPC": b"No space left on device"}
    # (call, its error, when, the path strace watches, or None for every
    # call of that name (strace does not match the second path of a
    # rename); the file the diagnostic names; whether the new output is in
    # place after all)
    # A 32-bit x86 program's C library looks at a file with statx, a
    # 64-bit one with newfstatat.
    with open(DBLIST[0], "rb") as f:
        elf_class = f.read(5)[4:]
    stat_call = "statx" if elf_class == b"\x01" else "newfstatat"
    cases = [(stat_call, "EIO", "1", out, out, False),
             ("openat", "EIO", "1", out, out, False),
             ("pwrite64", "ENOSPC", "1", None, out, False),
             ("pwrite64", "EIO", "2+", None, out, False),
             ("fdatasync", "EIO", "1", None, out, False),
             ("fchmod", "EIO", "1", None, out, False),
             ("linkat", "EIO", "1", None, out, False),
             ("rename", "EIO", "1", None, out, False),
             ("pread64", "EIO", "3", big, "big.dat", False),
             ("pread64", "EIO", "2+", big, "big.dat", False),
             ("fsync", "EIO", "1", None, out, True)]
    failures = 0
    for call, err, when, watched, named, replaced in cases:
        with open(out, "wb") as f:
            f.write(b"old")
        status, _, stderr = strace_run(directory, call, err, when, watched,
                                       out)
        with open(big, "rb") as f:
            after = f.read()
        with open(out, "rb") as f:
            now = f.read()
        injected = b"dblist: %s: %s\n" % (named.encode(), reasons[err])
        if (status != 255 or stderr != injected or after != before or
                now != (whole if replaced else b"old") or
                temporaries(directory)):
            print("output fault", call, err, when, status, stderr, len(now),
                  temporaries(directory), file=sys.stderr)
            failures += 1
    return failures


def strace_run(directory, call, err, when, watched, out):
    watch = [] if watched is None else ["-P", watched]
    r = subprocess.run(
        ["strace", "-f", "-o", "/dev/null"] + watch +
        ["-e", "trace=" + call,
         "-e", "inject=%s:error=%s:when=%s" % (call, err, when)] + DBLIST +
        ["--format=csv", "--output=" + out, "big.dat"], cwd=directory,
        # LeakSanitizer cannot run under ptrace.
        env=dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                 ":detect_leaks=0"),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        stdin=subprocess.DEVNULL, check=False)
    return r.returncode, r.stdout, r.stderr


WEIRD_TABLE = 'we"ird"; DROP TABLE x; --'


def sql_cases():
    """(options, table, columns, records)"""
    return [
        ([], "records", COLUMNS, "all"),
        (["--table=" + WEIRD_TABLE, "--columns=name,slot,favourite",
          "--records=kept"], WEIRD_TABLE, ["name", "slot", "favourite"],
         "kept"),
        (["--records=deleted", "--table=cocktail"], "cocktail", COLUMNS,
         "deleted"),
        (["--columns=slot,recipe,name"], "records", ["slot", "recipe", "name"],
         "all"),
    ]


# Each column's type once loaded, by database and dialect; a text column
# otherwise.
SQL_TYPES = {
    ("sqlite", None): {"slot": "integer", "favourite": "integer"},
    ("sqlite", "sqlite"): {"slot": "integer", "favourite": "integer"},
    ("psql", None): {"slot": "integer", "favourite": "integer"},
    ("psql", "postgresql"): {"slot": "integer", "favourite": "boolean"},
}


def sql_model(records, columns, favourite=int):
    """The model as a database holds it: a NUL left out (PostgreSQL
    cannot store one in text), the favourite as `favourite` makes it."""
    return [{c: favourite(v) if c == "favourite" else v
             for c, v in r.items()}
            for r in without_nul(model(records, columns))]


def favourites():
    return [r["slot"] for r in MODEL if r["favourite"]]


def quoted_name(name):
    return '"%s"' % name.replace('"', '""')


def sqlite_rows(db, table, columns):
    """The rows of `table` in `db`, and each value's type."""
    con = sqlite3.connect(db)
    got, types = [], []
    for row in con.execute("SELECT %s FROM %s ORDER BY rowid" % (
            ", ".join("%s, typeof(%s)" % (c, c) for c in columns),
            quoted_name(table))):
        got.append({c: row[2 * i] for i, c in enumerate(columns)})
        types.append({c: row[2 * i + 1] for i, c in enumerate(columns)})
    tables = [t for (t,) in con.execute(
        "SELECT name FROM sqlite_master WHERE type = 'table'")]
    names = [c[1] for c in con.execute(
        "PRAGMA table_info(%s)" % quoted_name(table))]
    con.close()
    return tables, names, got, types


def sqlite3_load(db, script):
    """As a user would: sqlite3 db.sqlite < out.sql. Returns a failure."""
    r = subprocess.run(["sqlite3", db], input=script, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, check=False)
    if r.returncode != 0 or r.stderr or r.stdout:
        return "status %d, %r" % (r.returncode, r.stderr)
    return None


def check_sqlite(directory):
    failures = 0
    db = os.path.join(directory, "db.sqlite")
    for dialect in [None, "sqlite"]:
        chosen = [] if dialect is None else ["--dialect=" + dialect]
        types = SQL_TYPES[("sqlite", dialect)]
        for options, table, columns, records in sql_cases():
            # Loaded twice with --drop-table: the second load replaces the
            # first's table.
            for drop in [[], ["--drop-table"], ["--drop-table"]]:
                if not drop and os.path.exists(db):
                    os.remove(db)
                script = exported(directory,
                                  ["--format=sql"] + chosen + drop + options)
                failed = sqlite3_load(db, script)
                tables, names, got, got_types = sqlite_rows(db, table,
                                                            columns)
                want_types = [{c: types.get(c, "text") for c in columns}
                              ] * len(got)
                if (failed or tables != [table] or names != columns or
                        got != sql_model(records, columns) or
                        got_types != want_types):
                    print("sqlite3", dialect, drop, options, failed, tables,
                          names, got, got_types, file=sys.stderr)
                    failures += 1
        # The slot is the table's key: the rowid itself.
        script = exported(directory, ["--format=sql"] + chosen)
        con = sqlite3.connect(":memory:")
        con.executescript(script.decode())
        if [r for (r,) in con.execute("SELECT rowid FROM records")] != list(
                range(1, len(MODEL) + 1)):
            print("sqlite3 rowid", dialect, file=sys.stderr)
            failures += 1
        # The csv, imported into the table the script makes: the same
        # values, and WHERE favourite finds the favourites.
        os.remove(db)
        failed = sqlite3_load(db, script)
        with open(os.path.join(directory, "out.csv"), "wb") as f:
            f.write(exported(directory, ["--format=csv"]))
        r = subprocess.run(["sqlite3", db, "DELETE FROM records",
                            ".import --csv --skip 1 out.csv records",
                            "SELECT slot FROM records WHERE favourite"],
                           cwd=directory, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, check=False)
        _, _, got, got_types = sqlite_rows(db, "records", COLUMNS)
        want_types = [{c: types.get(c, "text") for c in COLUMNS}] * len(got)
        if (failed or r.returncode != 0 or r.stderr or
                r.stdout.split() != [b"%d" % n for n in favourites()] or
                got != sql_model("all", COLUMNS) or got_types != want_types):
            print("sqlite3 .import", dialect, failed, r.stderr, r.stdout,
                  got, got_types, file=sys.stderr)
            failures += 1
    return failures


def postgres_bin():
    for d in sorted(os.listdir("/usr/lib/postgresql"), reverse=True) if (
            os.path.isdir("/usr/lib/postgresql")) else []:
        b = os.path.join("/usr/lib/postgresql", d, "bin")
        if os.path.exists(os.path.join(b, "initdb")):
            return b
    return None


class Server:
    """A PostgreSQL server of the test's own, on a socket in a scratch
    directory; None from start() where there is none to be had."""

    @staticmethod
    def start():
        bindir = postgres_bin()
        if bindir is None or shutil.which("psql") is None:
            print("psql: no PostgreSQL server installed: skipped")
            return None
        as_user = []
        if os.geteuid() == 0:  # initdb refuses to run as root
            try:
                pwd.getpwnam("postgres")
            except KeyError:
                print("psql: run as root with no user postgres: skipped")
                return None
            as_user = ["runuser", "-u", "postgres", "--"]
        server = Server()
        server.bindir, server.as_user = bindir, as_user
        server.dir = tempfile.mkdtemp(prefix="pg")
        if as_user:
            shutil.chown(server.dir, "postgres")
        server.data = os.path.join(server.dir, "data")
        server.env = dict(os.environ, PGHOST=server.dir, PGUSER="tester",
                          PGDATABASE="postgres", PGCLIENTENCODING="UTF8")
        subprocess.run(as_user + [os.path.join(bindir, "initdb"), "-D",
                                  server.data, "-A", "trust", "-U", "tester",
                                  "-E", "UTF8", "--locale=C"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(as_user + [
            os.path.join(bindir, "pg_ctl"), "-D", server.data, "-o",
            "-k %s -c listen_addresses=''" % server.dir, "-l",
            os.path.join(server.dir, "log"), "-w", "start"],
            check=True, stdout=subprocess.DEVNULL)
        return server

    def stop(self):
        subprocess.run(self.as_user + [os.path.join(self.bindir, "pg_ctl"),
                                       "-D", self.data, "-m", "fast", "stop"],
                       stdout=subprocess.DEVNULL, check=False)
        shutil.rmtree(self.dir, ignore_errors=True)

    def psql(self, args, encoding="UTF8", cwd=None):
        r = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1"] +
                           args, env=dict(self.env, PGCLIENTENCODING=encoding),
                           cwd=cwd, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, check=False)
        return r.returncode, r.stdout, r.stderr

    def rows(self, table, columns):
        """The rows of `table`, and each value's type."""
        query = "COPY (SELECT %s FROM %s ORDER BY %s) TO STDOUT " \
                "WITH (FORMAT csv)" % (
                    ", ".join("%s, pg_typeof(%s), %s IS NULL" % (c, c, c)
                              for c in columns),
                    quoted_name(table),
                    "slot" if "slot" in columns else "1")
        status, out, err = self.psql(["-c", query])
        if status != 0:
            return [], [err]
        got, types = [], []
        read = {"integer": int, "boolean": lambda v: v == "t"}
        # A NULL is None, apart from an empty text.
        for row in csv.reader(io.StringIO(out.decode(), newline="")):
            types.append({c: row[3 * i + 1] for i, c in enumerate(columns)})
            got.append({c: None if row[3 * i + 2] == "t" else
                        read.get(row[3 * i + 1], str)(row[3 * i])
                        for i, c in enumerate(columns)})
        return got, types


def check_psql(directory):
    server = Server.start()
    if server is None:
        return SKIPPED
    failures = 0
    script = os.path.join(directory, "out.sql")
    try:
        for dialect in [None, "postgresql"]:
            chosen = [] if dialect is None else ["--dialect=" + dialect]
            types = SQL_TYPES[("psql", dialect)]
            favourite = bool if types["favourite"] == "boolean" else int
            # The script says its encoding, where the dialect knows how: a
            # client in WIN1252, usual on Windows, loads it as it is.
            encodings = ["UTF8"] + (["WIN1252"] if dialect else [])
            for encoding in encodings:
                for options, table, columns, records in sql_cases():
                    for drop in [[], ["--drop-table"], ["--drop-table"]]:
                        if not drop:
                            server.psql(["-c", "DROP TABLE IF EXISTS " +
                                         quoted_name(table)])
                        with open(script, "wb") as f:
                            f.write(exported(directory, ["--format=sql"] +
                                             chosen + drop + options))
                        status, _, err = server.psql(["-f", script],
                                                     encoding)
                        # Only a NOTICE that the table was not there.
                        err = b"".join(
                            line for line in err.splitlines(True)
                            if b"does not exist, skipping" not in line)
                        got, got_types = server.rows(table, columns)
                        want_types = [{c: types.get(c, "text")
                                       for c in columns}] * len(got)
                        if (status != 0 or err or got != sql_model(
                                records, columns, favourite) or
                                got_types != want_types):
                            print("psql -f", dialect, encoding, drop,
                                  options, status, err, got, got_types,
                                  file=sys.stderr)
                            failures += 1
            # The csv, copied into the table the script makes: the same
            # values, and WHERE favourite finds the favourites.
            if dialect == "postgresql":
                with open(os.path.join(directory, "out.csv"), "wb") as f:
                    f.write(exported(directory, ["--format=csv"]))
                with open(script, "wb") as f:
                    f.write(exported(directory, ["--format=sql", "--drop-table"]
                                     + chosen))
                loaded = server.psql(["-f", script])
                copied = server.psql([
                    "-c", "TRUNCATE records", "-c",
                    "\\copy records FROM 'out.csv' WITH (FORMAT csv, HEADER)",
                    "-At", "-c", "SELECT slot FROM records WHERE favourite"],
                    cwd=directory)
                got, got_types = server.rows("records", COLUMNS)
                want_types = [{c: types.get(c, "text") for c in COLUMNS}
                              ] * len(got)
                if (loaded[0] != 0 or copied[0] != 0 or copied[2] or
                        copied[1].split() != [b"%d" % n for n in favourites()]
                        or got != sql_model("all", COLUMNS, bool) or
                        got_types != want_types):
                    print("psql \\copy", loaded, copied, got, got_types,
                          file=sys.stderr)
                    failures += 1
    finally:
        server.stop()
    return failures


def python_with(modules):
    """A Python that has `modules`, or None."""
    for candidate in [sys.executable, "/usr/bin/python3"]:
        if subprocess.run([candidate, "-c", "import " + modules],
                          stderr=subprocess.DEVNULL,
                          check=False).returncode == 0:
            return candidate
    return None


def check_pandas(directory):
    """pandas reads the csv with keep_default_na=False alone, as the
    format's page says: the numbers as integers, each value the model's
    (an empty text empty, not missing)."""
    python = python_with("pandas")
    if python is None:
        print("pandas: not installed (python3-pandas): skipped")
        return SKIPPED
    failures = 0
    for options, delimiter in [([], ","), (["--delimiter=;"], ";")]:
        with open(os.path.join(directory, "out.csv"), "wb") as f:
            f.write(exported(directory, ["--format=csv"] + options))
        r = subprocess.run([python, "-c", """
import json, sys, pandas
frame = pandas.read_csv("out.csv", sep=sys.argv[1], keep_default_na=False)
print(json.dumps({"types": {c: str(t) for c, t in frame.dtypes.items()},
                  "rows": json.loads(frame.to_json(orient="records"))}))
""", delimiter], cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           check=False)
        if r.returncode != 0:
            print("pandas", options, r.stderr, file=sys.stderr)
            failures += 1
            continue
        read = json.loads(r.stdout)
        got = read["rows"]
        want = sql_model("all", COLUMNS)
        types = {c: read["types"][c] for c in COLUMNS}
        if got != want or types != {
                "slot": "int64", "name": "object", "favourite": "int64",
                "kind": "object", "deletion": "object", "text": "object"}:
            print("pandas", options, types, got, file=sys.stderr)
            failures += 1
    return failures


def check_csvkit(directory):
    """csvkit's csvsql, which takes none, null, na and the like for a
    missing value, loads every flag word as a value, and takes the
    favourite for a boolean."""
    python = python_with("csvkit, sqlalchemy")
    if python is None:
        print("csvkit: not installed (python3-csvkit): skipped")
        return SKIPPED
    failures = 0
    for options, delimiter in [([], ","), (["--delimiter=;", "--bom"], ";")]:
        with open(os.path.join(directory, "out.csv"), "wb") as f:
            f.write(exported(directory, ["--format=csv"] + options))
        db = os.path.join(directory, "csvkit.sqlite")
        if os.path.exists(db):
            os.remove(db)
        r = subprocess.run([python, "-m", "csvkit.utilities.csvsql",
                            "-d", delimiter, "-e", "utf-8-sig",
                            "--db", "sqlite:///" + db, "--insert",
                            "--tables", "t", "out.csv"], cwd=directory,
                           env=dict(os.environ,
                                    SQLALCHEMY_SILENCE_UBER_WARNING="1"),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           check=False)
        if r.returncode != 0:
            print("csvsql", options, r.stderr, file=sys.stderr)
            failures += 1
            continue
        con = sqlite3.connect(db)
        schema = {name: kind for _, name, kind, *_ in con.execute(
            "PRAGMA table_info(t)")}
        got = [(int(s), f, k, d) for s, f, k, d in con.execute(
            "SELECT slot, favourite, kind, deletion FROM t ORDER BY slot")]
        con.close()
        want = [(r["slot"], int(r["favourite"]), r["kind"], r["deletion"])
                for r in MODEL]
        if got != want or schema.get("favourite") != "BOOLEAN":
            print("csvsql", options, schema, got, file=sys.stderr)
            failures += 1
    return failures


def main():
    checks = {"shape": check_shape, "sqlite": check_sqlite,
              "psql": check_psql, "pandas": check_pandas,
              "csvkit": check_csvkit}
    with tempfile.TemporaryDirectory() as directory:
        os.chmod(directory, 0o755)
        with open(os.path.join(directory, "sp.dat"), "wb") as f:
            f.write(FIXTURE)
        failures = checks[MODE](directory)
    if failures == SKIPPED:
        return SKIPPED
    print("%s: %d failures" % (MODE, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
