#!/usr/bin/env bash
# Kills the real dbpurge with SIGKILL at every system call it makes after
# its start: each call name, each of its calls in a clean run. After each
# kill, sp.dat (and its journal, if one is left) must be all that is in the
# directory, with the header, length and tail unchanged; dblist must say
# that a purge was interrupted or list exactly the file before or after the
# purge, and write nothing; one more dbpurge must end in status 0 with
# exactly the bytes of an uninterrupted purge and leave only sp.dat. The
# recovery itself is then killed at each of its calls, from the states of
# a few kills that left a journal, and the purge after it must be exact.
# The calls of the purge's second thread are killed too, one file at a
# time.
#   usage: crash_loop.sh BUILD_DIR
# shellcheck source=tests/system/common.sh
. "$(dirname "$0")/common.sh"
need_strace

# kill_at WHAT SAMPLE NAME N [FILE]: the Nth call NAME of dbpurge on what
# $work/run holds kills it (with FILE: the Nth of any one thread on FILE);
# then every check but the finishing one.
kill_at() {
  local what=$1 sample=$2 threads=()
  # An absolute path: the journal does not exist yet when strace starts.
  [ $# -lt 5 ] || threads=(-f -P "$work/run/$5")
  run_here "$dbpurge" strace -o /dev/null "${threads[@]}" -e trace="$3" -e inject="$3:signal=KILL:when=$4"
  # How many futex calls a run makes rests on how its threads meet: a run
  # that makes fewer than the clean one ends whole, and is checked as such.
  if [ "$status" -ne 137 ] && ! { [ "$3" = futex ] && [ "$status" -eq 0 ]; }; then
    problem "$what: not killed (status $status)"
  fi
  if [ -e "$work/run/sp.dat-journal" ]; then
    only_files "$what" sp.dat sp.dat-journal
  else
    only_files "$what" sp.dat
  fi
  "$dbverify" frame "$sample" "$work/run/sp.dat" || problem "$what: header, length or tail changed"
}

# save STATE / restore STATE: the scratch directory's files, sp.dat
# copied back over itself.
save() { rm -rf "${work:?}/$1" && mkdir "$work/$1" && cp -p "$work/run/"* "$work/$1/"; }
restore() {
  find "$work/run" -mindepth 1 ! -name sp.dat -delete
  cp -p "$work/$1/"* "$work/run/"
}

# crash SAMPLE_NAME: the kills over one sample; sets `journaled` to the
# kill points (NAME:N) that left a journal beside a half-purged file.
crash() {
  local sample=$work/$1 name count n kills=0
  journaled=()
  cp "$sample" "$work/run/sp.dat"
  trace_calls "$dbpurge"
  rm -f "$work/run/"*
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
      rm -f "$work/run/"*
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
  rm -f "$work/run/"*
  echo "$1: the recovery after a kill at $at killed at each of its $kills system calls"
}

# crash_threads SAMPLE_NAME: the kills at each call on a file that the
# purge's other threads make.
crash_threads() {
  local sample=$work/$1 name file count n kills=0
  while read -r name file count; do
    for ((n = 1; n <= count; n++)); do
      local what="$1: killed at the $name $n on $file of a thread"
      cp "$sample" "$work/run/sp.dat"
      kill_at "$what" "$sample" "$name" "$n" "$file"
      check_dblist_between "$what" "$sample"
      check_finish "$what" "$sample"
      rm -f "$work/run/"*
      kills=$((kills + 1))
    done
  done < <(thread_calls "$dbpurge" "$sample")
  [ "$kills" -gt 0 ] || problem "$1: the purge wrote nothing on a second thread"
  echo "$1: dbpurge killed at each of the $kills calls of its second thread"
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
  crash_threads "$s"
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

finish "every kill ended, after one more dbpurge, in exactly the purged file"
