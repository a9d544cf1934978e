#!/usr/bin/env bash
# Makes the Nth system call of each kind that dbpurge and dblist make on
# sp.dat, its journal, its directory or standard output fail, for every N
# of a clean run, once and from then on. Each run must end in status 255
# with one line on stderr (none if the failing write is the one that would
# carry it). dblist must leave the directory as it was. dbpurge must leave
# only sp.dat and perhaps its journal, header, length and tail unchanged;
# if the journal could not be made, the file untouched, no journal and a
# line that names it; and the next dbpurge, with nothing failing, must
# give exactly the bytes of an uninterrupted purge and leave only sp.dat.
#   usage: fault_inject.sh BUILD_DIR
# shellcheck source=tests/system/common.sh
. "$(dirname "$0")/common.sh"
need_strace

# Two samples whose records move by 513 bytes (one among short slots and
# stray CRs), one that keeps to the layout, and one with nothing deleted.
"$dbverify" make 1000 "$work/stray" stray
"$dbverify" make 2000 "$work/messy" messy
"$dbverify" make 2000 "$work/layout" layout
"$dbverify" make 40 "$work/nodelete" nodelete
# Large enough for the blanked tail to be handed to the disk part way
# (sync_file_range, every 4 MiB written): a third of 30000 slots deleted.
"$dbverify" make 30000 "$work/large" layout

# making_journal SYSCALL N ERRNO: true when the Nth call SYSCALL of the
# clean run in $work/calls is one that makes the journal, before anything
# is written into sp.dat: its creation, or a write or an allocation of it
# on a full disk.
making_journal() {
  awk -v sc="$1" -v n="$2" -v err="$3" '
    $1 == "pwrite64" && $2 == "sp.dat" { written = 1 }
    $1 == sc && ++seen == n {
      ok = ($2 == "sp.dat-journal" || $2 ~ /^\.sp\.dat-journal\..*\.tmp$/) && !written &&
           (sc == "openat" || err == "ENOSPC")
      exit
    }
    END { exit !ok }' "$work/calls"
}

# check_run PROGRAM SAMPLE SYSCALL N ERRNO MODE: after a run with a fault
# injected.
check_run() {
  local prog=$1 sample=$2 sc=$3 n=$4 err=$5 mode=$6 name
  name=$(basename "$prog")
  local what
  what="$name on $(basename "$sample"): $sc $n $err $mode"
  [ "$status" -eq 255 ] || problem "$what: exit status $status"
  local lines
  lines=$(wc -l <"$work/err")
  if [ "$sc" = write ] && [ "$mode" != once ] && [ "$lines" -eq 0 ]; then
    :  # the line on stderr failed too: the status alone says it
  elif [ "$lines" -ne 1 ] || ! grep -q "^$name: .*: .*" "$work/err"; then
    problem "$what: stderr is not one line: $(head -c 300 "$work/err")"
  fi
  if [ "$name" = dblist ]; then
    "$dbverify" unchanged "$sample" "$work/run/sp.dat" || problem "$what: file"
    only_files "$what" sp.dat
    return
  fi
  if making_journal "$sc" "$n" "$err"; then
    grep -q "^dbpurge: sp\.dat-journal: " "$work/err" ||
      problem "$what: the line does not name the journal: $(head -c 300 "$work/err")"
    "$dbverify" unchanged "$sample" "$work/run/sp.dat" || problem "$what: file changed"
    only_files "$what" sp.dat
  else
    only_purge_files "$what"
  fi
  "$dbverify" frame "$sample" "$work/run/sp.dat" || problem "$what: header, length or tail changed"
  check_finish "$what" "$sample"
}

# inject_each PROGRAM SAMPLE SYSCALL ERRNO FIRST LAST: fails call FIRST to
# LAST, once and from then on, each in a run of its own; adds the runs to
# `tried`.
inject_each() {
  local prog=$1 sample=$2 sc=$3 err=$4 first=$5 last=$6 n
  for mode in once from-then-on; do
    for ((n = first; n <= last; n++)); do
      local when=$n
      [ "$mode" = once ] || when="$n+"
      run_in_scratch "$prog" "$sample" \
        -e trace="$sc" -e inject="$sc:error=$err:when=$when"
      check_run "$prog" "$sample" "$sc" "$n" "$err" "$mode"
      tried=$((tried + 1))
    done
  done
}

# loop PROGRAM SAMPLE SYSCALL ERRNO: a call named here that a clean run
# never makes would pass untested, so it is a problem.
loop() {
  local prog=$1 sample=$2 sc=$3 err=$4 before after tried=0
  read -r before after < <(calls "$prog" "$sample" "$sc")
  [ "$after" -gt 0 ] ||
    problem "$(basename "$prog") on $(basename "$sample") makes no $sc call: nothing to fail"
  inject_each "$prog" "$sample" "$sc" "$err" $((before + 1)) $((before + after))
  printf '%-8s %-8s %-15s %-7s %2d calls, %2d runs\n' "$(basename "$prog")" \
    "$(basename "$sample")" "$sc" "$err" "$after" "$tried"
}

for s in stray messy layout; do
  for sc_err in openat:EACCES openat:ENOSPC newfstatat:EIO flock:ENOLCK \
                pread64:EIO pwrite64:ENOSPC pwrite64:EIO fsync:EIO fdatasync:EIO \
                unlink:EIO rename:EIO getdents64:EIO close:EIO write:ENOSPC write:EIO; do
    loop "$dbpurge" "$work/$s" "${sc_err%%:*}" "${sc_err##*:}"
  done
done
loop "$dbpurge" "$work/large" sync_file_range EIO
# Nothing deleted: the file is only touched, and no journal is made (it
# may be looked for).
loop "$dbpurge" "$work/nodelete" utimensat EPERM
cp "$work/nodelete" "$work/run/sp.dat"
trace_calls "$dbpurge"
made='^pwrite64\(|^(write|fsync|fdatasync|ftruncate|fallocate)\([0-9]+<[^>]*sp\.dat-journal[^>]*>|sp\.dat-journal[^"]*", [^)]*O_CREAT'
if grep -q -E "$made" "$work/trace"; then
  problem "dbpurge with nothing deleted wrote: $(grep -E "$made" "$work/trace" | head -3 | cut -c1-80 | tr '\n' ' ')"
fi
find "$work/run" -mindepth 1 -delete
for s in messy layout; do
  for sc_err in openat:EACCES newfstatat:EIO flock:ENOLCK pread64:EIO \
                getdents64:EIO close:EIO write:ENOSPC write:EIO; do
    loop "$dblist" "$work/$s" "${sc_err%%:*}" "${sc_err##*:}"
  done
done

# A full disk behind standard output, without strace.
for prog in "$dbpurge" "$dblist"; do
  find "$work/run" -mindepth 1 -delete
  cp "$work/messy" "$work/run/sp.dat"
  set +e
  (cd "$work/run" && "$prog" >/dev/full 2>"$work/err")
  status=$?
  set -e
  name=$(basename "$prog")
  [ "$status" -eq 255 ] || problem "$name >/dev/full: exit status $status"
  [ "$(cat "$work/err")" = "$name: standard output: No space left on device" ] ||
    problem "$name >/dev/full: stderr: $(cat "$work/err")"
  "$dbverify" unchanged "$work/messy" "$work/run/sp.dat" || problem "$name >/dev/full: file"
  only_files "$name >/dev/full" sp.dat
done

finish "every injected fault reported; the next dbpurge finished each purge exactly"
