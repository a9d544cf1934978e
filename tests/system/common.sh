# shellcheck shell=bash
# Shared by the system tests: the built programs, a scratch directory,
# the system calls of a clean run, and the checks after a purge.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
dbpurge=$build/purge/dbpurge
# Arguments run_here and trace_calls give the program (none by default).
prog_args=()
dblist=$build/list/dblist
dbverify=$build/tests/system/dbverify
for p in "$dbpurge" "$dblist" "$dbverify"; do
  [ -x "$p" ] || { echo "$0: $p not built" >&2; exit 2; }
done

need_strace() {
  command -v strace >/dev/null || { echo "$0: strace not installed" >&2; exit 2; }
  strace -o /dev/null true || { echo "$0: strace cannot trace here (ptrace not permitted?)" >&2; exit 2; }
}

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
mkdir "$work/run"
problems=0

# What dblist says on a file whose purge was cut short, and what dbpurge
# says when it finishes one.
interrupted_line="dblist: sp.dat: a purge was interrupted; run dbpurge to finish it"
finishing_line="dbpurge: sp.dat: finishing an interrupted purge"
# What either says when another holds the lock.
waiting_reason="waiting for another dbpurge or dblist to finish"

problem() {
  echo "FAIL: $*" >&2
  problems=$((problems + 1))
}

# finish NAME: the last line of every script.
finish() {
  if [ "$problems" -ne 0 ]; then
    echo "$problems problems" >&2
    exit 1
  fi
  echo "$1"
}

# trace_calls PROGRAM: runs the program in $work/run as it stands, under
# strace, and writes $work/calls: one line per system call after the
# program's execve, its name and the base name of the file it works on
# (a path argument or the file behind its descriptor; "-" for none).
trace_calls() {
  (cd "$work/run" && strace -y -o "$work/trace" "$1" "${prog_args[@]}" >/dev/null 2>&1) || true
  awk '
    BEGIN { paths = "^(open|openat|creat|unlink|unlinkat|rename|renameat2?|" \
                    "stat|lstat|newfstatat|statx|access|faccessat2?)$" }
    !started { if (index($0, "execve(") == 1) started = 1; next }
    /^[a-z0-9_]+\(/ {
      name = substr($0, 1, index($0, "(") - 1)
      target = ""
      if (name ~ paths &&
          (match($0, /^[a-z0-9_]+\((AT_FDCWD|[0-9]+)<[^>]*>, "[^"]*"/) ||
           match($0, /^[a-z0-9_]+\("[^"]*"/))) {
        target = substr($0, RSTART, RLENGTH)
        sub(/^[^"]*"/, "", target); sub(/"$/, "", target)
      }
      if (target == "" && match($0, /^[a-z0-9_]+\([0-9]+<[^>]*>/)) {
        target = substr($0, RSTART, RLENGTH)
        sub(/^[^<]*</, "", target); sub(/>$/, "", target)
      }
      if (target == "") target = "-"
      sub(/.*\//, "", target)
      print name, target
    }' "$work/trace" >"$work/calls"
}

# call_counts: "NAME COUNT" for each system call in $work/calls.
call_counts() {
  awk '{ n[$1]++ } END { for (c in n) print c, n[c] }' "$work/calls" | sort
}

# calls PROGRAM SAMPLE SYSCALL: prints how many calls of SYSCALL the
# program makes before it first works on sp.dat, its journal or its
# directory (the loader's) and from
# then on, in a clean run on a copy of SAMPLE. Writes are counted from the
# start: the loader makes none, and dbpurge writes its message first.
calls() {
  cp "$2" "$work/run/sp.dat"
  trace_calls "$1"
  rm -f "$work/run/sp.dat-journal"
  awk -v sc="$3" '
    $2 ~ /^sp\.dat/ || $2 == "run" { opened = 1 }
    $1 == sc { if (opened || sc == "write") after++; else before++ }
    END { print before + 0, after + 0 }' "$work/calls"
}

# run_in_scratch PROGRAM SAMPLE STRACE_ARGS...: runs the program on a copy
# of SAMPLE under strace; sets status, and leaves out/err in $work.
run_in_scratch() {
  local prog=$1 sample=$2
  shift 2
  find "$work/run" -mindepth 1 -delete
  cp "$sample" "$work/run/sp.dat"
  run_here "$prog" strace -o /dev/null "$@"
}

# run_here PROGRAM [WRAPPER...]: runs the program in $work/run as it
# stands, perhaps under a wrapper; sets status, leaves out/err in $work.
run_here() {
  local prog=$1
  shift
  set +e
  # The outer redirection takes the shell's own note of a killed child.
  (cd "$work/run" && "$@" "$prog" "${prog_args[@]}" </dev/null >"$work/out" 2>"$work/err") 2>/dev/null
  status=$?
  set -e
}

# only_purge_files WHAT: the scratch directory holds sp.dat and perhaps
# its journal, or the temporary the journal is born in (a run cut short
# before the rename leaves it; the next purge removes it), nothing else.
only_purge_files() {
  local left=(sp.dat) t
  [ -e "$work/run/sp.dat-journal" ] && left+=(sp.dat-journal)
  while IFS= read -r t; do left+=("$t"); done < <(cd "$work/run" &&
    find . -mindepth 1 -regex '\./\.sp\.dat-journal\.[0-9a-f]*\.tmp' -printf '%P\n')
  only_files "$1" "${left[@]}"
}

# only_files WHAT NAME...: the scratch directory holds exactly these.
only_files() {
  local what=$1 have want
  shift
  have=$(cd "$work/run" && find . -mindepth 1 -printf '%P\n' | sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
  [ "$have" = "$want" ] || problem "$what: the directory holds: $have"
}

# check_dblist_between WHAT SAMPLE: dblist on what an interrupted purge of
# SAMPLE left says so (status 255, one line) or lists exactly the file
# before or after the purge, and writes nothing.
check_dblist_between() {
  local what=$1 sample=$2
  rm -rf "$work/kept" && mkdir "$work/kept" && cp -a "$work/run/." "$work/kept/"
  run_here "$dblist"
  if [ "$status" -eq 255 ]; then
    [ "$(cat "$work/err")" = "$interrupted_line" ] ||
      problem "$what: dblist: $(head -c 200 "$work/err")"
    if [ -s "$work/out" ]; then problem "$what: dblist wrote a listing and failed"; fi
  elif [ "$status" -eq 0 ]; then
    "$dbverify" listed "$sample" "$work/out" || problem "$what: dblist listed a torn file (status 0)"
  else
    problem "$what: dblist ended in $status"
  fi
  diff -r "$work/kept" "$work/run" >/dev/null || problem "$what: dblist changed the directory"
}

# check_finish WHAT SAMPLE: one more dbpurge, with nothing failing,
# finishes the purge of SAMPLE exactly and leaves only sp.dat. It says so
# when it found a purge half done (a journal beside a file neither
# untouched nor purged); it may say so for a journal with nothing to do.
check_finish() {
  local what=$1 sample=$2 journal=no midway=no
  [ -e "$work/run/sp.dat-journal" ] && journal=yes
  if [ "$journal" = yes ] &&
    ! cmp -s "$sample" "$work/run/sp.dat" &&
    ! "$dbverify" purged "$sample" "$work/run/sp.dat" 2>/dev/null; then
    midway=yes
  fi
  run_here "$dbpurge"
  [ "$status" -eq 0 ] || problem "$what: the next dbpurge ended in $status: $(head -c 200 "$work/err")"
  local said
  said=$(cat "$work/err")
  if [ "$midway" = yes ]; then
    [ "$said" = "$finishing_line" ] || problem "$what: the next dbpurge said: '$said'"
  elif [ "$journal" = yes ]; then
    [ -z "$said" ] || [ "$said" = "$finishing_line" ] || problem "$what: the next dbpurge said: '$said'"
  else
    [ -z "$said" ] || problem "$what: the next dbpurge said: '$said'"
  fi
  "$dbverify" purged "$sample" "$work/run/sp.dat" || problem "$what: not finished exactly"
  only_files "$what: after the next dbpurge" sp.dat
}
