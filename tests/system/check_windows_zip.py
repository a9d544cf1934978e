#!/usr/bin/env python3
"""Checks the Windows zip as a Windows user meets it.

usage: check_windows_zip.py ZIP LINUX_BUILD [EMULATOR...]

- every text file in it (all but the programs and the sample) has CR LF
  line ends, and no CR stands alone;
- every example of its README.txt (a line `  .\\NAME.exe ARGS`) runs, in
  the README's order, with EMULATOR (wine) in the unpacked folder, on the
  zipped sample: each ends with status 0, and each writes what the Linux
  programs of LINUX_BUILD write run the same way on examples/sp.dat, on
  standard output (dbcheck's report in CR LF) and into files; the folder
  ends holding the same files, byte for byte.
"""
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile
import zipfile

BINARY = (".exe", ".dat")
# Where each program is in the Linux build.
LINUX = {"dblist": "list/dblist", "dbpurge": "purge/dbpurge",
         "dbcheck": "check/dbcheck"}


def crlf_faults(data):
    """Where `data` has an LF without its CR, or a CR alone."""
    lone_lf = re.search(rb"(?<!\r)\n", data)
    lone_cr = re.search(rb"\r(?!\n)", data)
    return [m.start() for m in (lone_lf, lone_cr) if m]


def examples(readme):
    """Each (program, arguments) of the README's example lines."""
    for line in readme.splitlines():
        m = re.match(r"  \.\\(db[a-z]+)\.exe(.*)$", line)
        if m:
            yield m.group(1), shlex.split(m.group(2))


def windows_form(program, args, out):
    """What a Windows program writes where the Linux one writes `out`:
    dbcheck's text report is in the system's line ends; everything else is
    the same bytes on both."""
    if program == "dbcheck" and "--format=json" not in args:
        return out.replace(b"\n", b"\r\n")
    return out


def folder_bytes(folder):
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir())
            if not p.name.endswith(".exe")}


def main():
    zip_path, linux_build = sys.argv[1], pathlib.Path(sys.argv[2]).resolve()
    emulator = sys.argv[3:]
    source = pathlib.Path(__file__).resolve().parents[2]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        with zipfile.ZipFile(zip_path) as z:
            z.extractall(scratch / "zip")
        (folder,) = (scratch / "zip").iterdir()
        for f in sorted(folder.iterdir()):
            if not f.name.endswith(BINARY):
                faults = crlf_faults(f.read_bytes())
                if faults:
                    failures.append(f"{f.name}: a line end not CR LF at byte "
                                    f"{faults[0]}")
        if not (folder / "sp.dat").is_file():
            print("the zip holds no sp.dat", file=sys.stderr)
            return 1
        linux = scratch / "linux"
        linux.mkdir()
        (linux / "sp.dat").write_bytes((source / "examples/sp.dat").read_bytes())
        if (folder / "sp.dat").read_bytes() != (linux / "sp.dat").read_bytes():
            failures.append("the zip's sp.dat is not examples/sp.dat")
        readme = (folder / "README.txt").read_text("utf-8")
        runs = list(examples(readme))
        if len(runs) < 5:
            failures.append(f"README.txt shows {len(runs)} examples")
        for program, args in runs:
            shown = " ".join([f".\\{program}.exe"] + args)
            win = subprocess.run(emulator + [f"{program}.exe"] + args,
                                 cwd=folder, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=120)
            lin = subprocess.run([str(linux_build / LINUX[program])] + args,
                                 cwd=linux, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=120)
            if win.returncode != 0:
                failures.append(f"{shown}: status {win.returncode}: "
                                + win.stderr.decode("utf-8", "replace"))
            elif win.stdout != windows_form(program, args, lin.stdout):
                failures.append(f"{shown} writes, under wine:\n"
                                + win.stdout.decode("utf-8", "replace")[:600]
                                + "\nwhere on Linux:\n"
                                + lin.stdout.decode("utf-8", "replace")[:600])
        got, want = folder_bytes(folder), folder_bytes(linux)
        for name in sorted(set(got) | set(want)):
            if name in ("README.txt", "LICENSE.txt", "NEWS.txt") or \
                    name.endswith(".html"):
                continue
            if got.get(name) != want.get(name):
                failures.append(f"after the examples, {name} differs from "
                                "what the Linux programs leave")
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
