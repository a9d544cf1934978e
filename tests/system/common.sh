# Shared by fault_inject.sh and crash_loop.sh: the built programs, a
# scratch directory, and counting a program's system calls.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
dbpurge=$build/purge/dbpurge
dblist=$build/list/dblist
dbcheck=$build/tests/system/dbcheck
for p in "$dbpurge" "$dblist" "$dbcheck"; do
  [ -x "$p" ] || { echo "$0: $p not built" >&2; exit 2; }
done
command -v strace >/dev/null || { echo "$0: strace not installed" >&2; exit 2; }
strace -o /dev/null true || { echo "$0: strace cannot trace here (ptrace not permitted?)" >&2; exit 2; }

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
mkdir "$work/run"
problems=0

problem() {
  echo "FAIL: $*" >&2
  problems=$((problems + 1))
}

# calls PROGRAM SAMPLE SYSCALL: prints how many calls of SYSCALL the
# program makes before it opens sp.dat (the loader's) and from then on, in
# a run with nothing failing. Writes are counted from the start: the
# loader makes none, and dbpurge writes its message before the open.
calls() {
  cp "$2" "$work/run/sp.dat"
  (cd "$work/run" && strace -o "$work/trace" -e trace="$3,openat" "$1" >/dev/null 2>&1) || true
  awk -v sc="$3" '
    /^openat\(AT_FDCWD, "sp\.dat"/ { opened = 1 }
    index($0, sc "(") == 1 { if (opened || sc == "write") after++; else before++ }
    END { print before + 0, after + 0 }' "$work/trace"
}

# run_in_scratch PROGRAM SAMPLE STRACE_ARGS...: runs the program on a copy
# of SAMPLE under strace; sets status, and leaves out/err in $work.
run_in_scratch() {
  local prog=$1 sample=$2
  shift 2
  cp "$sample" "$work/run/sp.dat"
  set +e
  # The outer redirection takes the shell's own note of a killed child.
  (cd "$work/run" && strace -o /dev/null "$@" "$prog" >"$work/out" 2>"$work/err") 2>/dev/null
  status=$?
  set -e
}
