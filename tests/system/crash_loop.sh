#!/usr/bin/env bash
# Kills the real dbpurge with SIGKILL at every system call it makes after
# its start: each call name, each of its calls in a clean run. After each
# kill, sp.dat (and its journal, or the temporary it is born in, if one is
# left) must be all that is in the directory, with the header, length and tail unchanged; dblist must say
# that a purge was interrupted or list exactly the file before or after the
# purge, and write nothing; one more dbpurge must end in status 0 with
# exactly the bytes of an uninterrupted purge and leave only sp.dat. The
# recovery itself is then killed at each of its calls, from the states of
# a few kills that left a journal, and the purge after it must be exact.
#   usage: crash_loop.sh BUILD_DIR
# shellcheck source=tests/system/common.sh
. "$(dirname "$0")/common.sh"
need_strace

# kill_at WHAT SAMPLE NAME N: the Nth call NAME of dbpurge on what
# $work/run holds kills it; then every check but the finishing one.

# clear_run: the scratch directory emptied, hidden temporaries too.
clear_run() { find "$work/run" -mindepth 1 -delete; }
kill_at() {
  local what=$1 sample=$2
  run_here "$dbpurge" strace -o /dev/null -e trace="$3" -e inject="$3:signal=KILL:when=$4"
  if [ "$status" -ne 137 ]; then
    problem "$what: not killed (status $status)"
  fi
  only_purge_files "$what"
  if [ -n "$(cd "$work/run" && find . -name '.sp.dat-journal.*.tmp')" ] &&
     ! cmp -s "$sample" "$work/run/sp.dat"; then
    problem "$what: the file was written before its journal was in place"
  fi
  "$dbverify" frame "$sample" "$work/run/sp.dat" || problem "$what: header, length or tail changed"
}

# save STATE / restore STATE: the scratch directory's files, sp.dat
# copied back over itself.
save() { rm -rf "${work:?}/$1" && mkdir "$work/$1" && cp -a "$work/run/." "$work/$1/"; }
restore() {
  find "$work/run" -mindepth 1 ! -name sp.dat -delete
  cp -a "$work/$1/." "$work/run/"
}

# crash SAMPLE_NAME: the kills over one sample; sets `journaled` to the
# kill points (NAME:N) that left a journal beside a half-purged file.
crash() {
  local sample=$work/$1 name count n kills=0
  journaled=()
  cp "$sample" "$work/run/sp.dat"
  trace_calls "$dbpurge"
  clear_run
  while read -r name count; do
    [ "$name" = execve ] && continue
    for ((n = 1; n <= count; n++)); do
      local what="$1: killed at $name $n of $count"
      cp "$sample" "$work/run/sp.dat"
      kill_at "$what" "$sample" "$name" "$n"
      if [ -e "$work/run/sp.dat-journal" ] && ! cmp -s "$sample" "$work/run/sp.dat"; then
        journaled+=("$name:$n")
      fi
      check_dblist_between "$what" "$sample"
      check_finish "$what" "$sample"
      clear_run
      kills=$((kills + 1))
    done
  done < <(call_counts)
  echo "$1: dbpurge killed at each of its $kills system calls; ${#journaled[@]} left a journal beside a changed file"
}

# crash_recovery SAMPLE_NAME NAME:N: from the state that killing dbpurge
# at NAME:N leaves, the recovering dbpurge is killed at each of its calls.
crash_recovery() {
  local sample=$work/$1 at=$2 name count n kills=0
  cp "$sample" "$work/run/sp.dat"
  kill_at "$1: killed at $at" "$sample" "${at%:*}" "${at#*:}"
  save state
  trace_calls "$dbpurge"
  restore state
  while read -r name count; do
    [ "$name" = execve ] && continue
    for ((n = 1; n <= count; n++)); do
      local what="$1: killed at $at, its recovery killed at $name $n of $count"
      kill_at "$what" "$sample" "$name" "$n"
      check_dblist_between "$what" "$sample"
      check_finish "$what" "$sample"
      restore state
      kills=$((kills + 1))
    done
  done < <(call_counts)
  clear_run
  echo "$1: the recovery after a kill at $at killed at each of its $kills system calls"
}

# Samples: two whose records move by 513 bytes (one of them among short
# slots and stray CRs), one that keeps to the layout, and one whose only
# deletion is at the front (every byte after it is moved). Several 256 KiB
# blocks each.
"$dbverify" make 1000 "$work/stray" stray
"$dbverify" make 2000 "$work/messy" messy
"$dbverify" make 1500 "$work/layout" layout
"$dbverify" make 1200 "$work/front" front

for s in stray messy layout front; do
  crash "$s"
  if [ "${#journaled[@]}" -eq 0 ]; then
    problem "$s: no kill left a journal: the purge keeps none"
    continue
  fi
  # The first, the middle and the last state that a journal describes.
  n=${#journaled[@]}
  for i in $(printf '%s\n' 0 $((n / 2)) $((n - 1)) | sort -un); do
    crash_recovery "$s" "${journaled[$i]}"
  done
done

# dbpurge --backup over an older backup, killed at each of its calls: the
# backup's name holds the older backup or the whole file, never a part;
# the file is untouched until the copy is in place; the next purge is
# exact.
"$dbverify" make 300 "$work/small" stray
printf 'an older backup' >"$work/older"
prog_args=(--backup)
cp "$work/small" "$work/run/sp.dat"
cp "$work/older" "$work/run/sp.dat.bak"
trace_calls "$dbpurge"
clear_run
backup_kills=0
while read -r name count; do
  [ "$name" = execve ] && continue
  for ((n = 1; n <= count; n++)); do
    what="--backup: killed at $name $n of $count"
    cp "$work/small" "$work/run/sp.dat"
    cp "$work/older" "$work/run/sp.dat.bak"
    prog_args=(--backup)
    run_here "$dbpurge" strace -o /dev/null -e trace="$name" -e inject="$name:signal=KILL:when=$n"
    [ "$status" -eq 137 ] || problem "$what: not killed (status $status)"
    if ! cmp -s "$work/run/sp.dat.bak" "$work/older" && ! cmp -s "$work/run/sp.dat.bak" "$work/small"; then
      problem "$what: the backup is torn"
    fi
    if cmp -s "$work/run/sp.dat.bak" "$work/older" && ! cmp -s "$work/run/sp.dat" "$work/small"; then
      problem "$what: the file was written before its backup was in place"
    fi
    prog_args=()
    rm -f "$work/run/sp.dat.bak"
    find "$work/run" -mindepth 1 -name '.sp.dat.bak.*.tmp' -delete
    check_finish "$what" "$work/small"
    clear_run
    backup_kills=$((backup_kills + 1))
  done
done < <(call_counts)
prog_args=()
echo "--backup: dbpurge killed at each of its $backup_kills system calls"

finish "every kill ended, after one more dbpurge, in exactly the purged file"
