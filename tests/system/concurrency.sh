#!/usr/bin/env bash
# The programs beside each other and on files that are not regular files:
# - a lock held on sp.dat: dbpurge waits for any, dblist for an exclusive one;
# - two dbpurge at once on a large file, the second started 1-30 ms after
#   the first: both succeed and the file is exactly the purged one;
# - dblist during a purge lists exactly the file before or after it;
# - sp.dat a FIFO with no writer, or a link to /dev/zero: both programs fail
#   at once with "not a regular file";
# - a directory dbpurge may not write in: it fails naming the journal and
#   leaves the file as it was.
#   usage: concurrency.sh BUILD_DIR
# shellcheck source=tests/system/common.sh
. "$(dirname "$0")/common.sh"

trials=6
"$dbverify" make 2000 "$work/small" messy
# Large enough that a purge takes far longer than starting a program.
"$dbverify" make 200000 "$work/big" messy

# The reference: the big file purged alone, and both its listings.
cp "$work/big" "$work/run/sp.dat"
run_here "$dblist"
cp "$work/out" "$work/list.before"
run_here "$dbpurge"
[ "$status" -eq 0 ] || problem "dbpurge alone on the big file ended in $status"
"$dbverify" purged "$work/big" "$work/run/sp.dat" || problem "dbpurge alone on the big file"
cp "$work/run/sp.dat" "$work/purged"
run_here "$dblist"
cp "$work/out" "$work/list.after"

# start_in_run OUT ERR COMMAND...: starts COMMAND in $work/run in the
# background; sets `pid`.
start_in_run() {
  (cd "$work/run" && exec "${@:3}" </dev/null >"$1" 2>"$2") &
  pid=$!
}

# pause_ms: sleeps 1 to 30 ms, chosen at random.
pause_ms() { sleep "$(printf '0.%03d' $((RANDOM % 30 + 1)))"; }

# is_purged WHAT: sp.dat is exactly the big file purged.
is_purged() {
  cmp -s "$work/purged" "$work/run/sp.dat" || {
    "$dbverify" purged "$work/big" "$work/run/sp.dat" || true
    problem "$1: not the purged file"
  }
}

# --- A lock held by another process ---------------------------------------
# held MODE PROGRAM EXPECT: with a lock of MODE (-x or -s) held on sp.dat,
# PROGRAM either waits (still running after a second) or runs (status 0).
held() {
  local mode=$1 prog=$2 expect=$3 name
  name=$(basename "$prog")
  rm -f "$work/run/"*
  cp "$work/small" "$work/run/sp.dat"
  exec 9<"$work/run/sp.dat"
  flock "$mode" 9
  set +e
  (cd "$work/run" && timeout 1 "$prog" 9<&- </dev/null >"$work/out" 2>"$work/err")
  status=$?
  set -e
  exec 9<&-
  local what="$name with flock $mode held"
  if [ "$expect" = waits ]; then
    [ "$status" -eq 124 ] || problem "$what: did not wait (status $status)"
    "$dbverify" unchanged "$work/small" "$work/run/sp.dat" || problem "$what: file changed"
    [ "$(cat "$work/err")" = "$name: sp.dat: $waiting_reason" ] ||
      problem "$what: stderr: $(head -c 200 "$work/err")"
  else
    [ "$status" -eq 0 ] || problem "$what: ended in $status"
    "$dbverify" listed "$work/small" "$work/out" || problem "$what: listing"
    [ ! -s "$work/err" ] || problem "$what: stderr: $(head -c 200 "$work/err")"
  fi
  rm -f "$work/run/sp.dat-journal"
}
if command -v flock >/dev/null; then
  held -x "$dbpurge" waits
  held -s "$dbpurge" waits
  held -x "$dblist" waits
  held -s "$dblist" runs
  echo "a held lock: dbpurge waits for either kind, dblist for an exclusive one"
else
  echo "SKIP: a held lock: flock(1) not installed (util-linux)"
fi

# --- Two purges at once ---------------------------------------------------
for ((t = 1; t <= trials; t++)); do
  rm -f "$work/run/"*
  cp "$work/big" "$work/run/sp.dat"
  start_in_run /dev/null "$work/err1" "$dbpurge"
  first=$pid
  pause_ms
  start_in_run /dev/null "$work/err2" "$dbpurge"
  second=$pid
  s1=0 s2=0
  wait "$first" || s1=$?
  wait "$second" || s2=$?
  what="two purges at once, trial $t"
  [ "$s1-$s2" = 0-0 ] || problem "$what: status $s1 and $s2"
  # Either may have found the other holding the lock, and said so.
  for err in "$work/err1" "$work/err2"; do
    [ ! -s "$err" ] || [ "$(cat "$err")" = "dbpurge: sp.dat: $waiting_reason" ] ||
      problem "$what: stderr: $(cat "$work/err1" "$work/err2" | head -c 300)"
  done
  is_purged "$what"
  only_files "$what" sp.dat
done
echo "two purges at once: $trials trials"

# --- dblist during a purge ------------------------------------------------
# The purge's writes go out in a few milliseconds here, before dblist has
# started: each is made to take 1 ms more, as on a slow disk, so that
# dblist starts while they are going on.
slow_writes=()
if command -v strace >/dev/null && strace -o /dev/null true 2>/dev/null; then
  slow_writes=(strace -o /dev/null -e trace=pwrite64 -e inject=pwrite64:delay_enter=1000)
fi
for ((t = 1; t <= trials; t++)); do
  rm -f "$work/run/"*
  cp "$work/big" "$work/run/sp.dat"
  start_in_run /dev/null "$work/err1" "${slow_writes[@]}" "$dbpurge"
  purger=$pid
  pause_ms
  what="dblist during a purge, trial $t"
  run_here "$dblist"
  sp=0
  wait "$purger" || sp=$?
  [ "$status" -eq 0 ] || problem "$what: dblist ended in $status: $(head -c 200 "$work/err")"
  cmp -s "$work/out" "$work/list.before" || cmp -s "$work/out" "$work/list.after" ||
    problem "$what: the listing is neither that before nor that after the purge ($(grep -c 'live' "$work/out") live rows)"
  [ "$sp" -eq 0 ] || problem "$what: dbpurge ended in $sp"
  is_purged "$what"
done
echo "dblist during a purge: $trials trials${slow_writes:+, the purge writing slowly}"

# --- Not a regular file ---------------------------------------------------
# odd_file WHAT MAKE...: sp.dat made by the command MAKE (with sp.dat last).
odd_file() {
  local what=$1 prog name start
  shift
  for prog in "$dbpurge" "$dblist"; do
    name=$(basename "$prog")
    rm -f "$work/run/"*
    (cd "$work/run" && "$@" sp.dat)
    start=${EPOCHREALTIME/./}
    set +e
    (cd "$work/run" && timeout 5 "$prog" </dev/null >/dev/null 2>"$work/err")
    status=$?
    set -e
    local ms=$(((${EPOCHREALTIME/./} - start) / 1000))
    [ "$status" -ne 124 ] || problem "$name, $what: still running after 5 s"
    [ "$ms" -le 2000 ] || problem "$name, $what: took $ms ms"
    [ "$status" -eq 255 ] || problem "$name, $what: status $status"
    [ "$(cat "$work/err")" = "$name: sp.dat: not a regular file" ] ||
      problem "$name, $what: stderr: $(head -c 200 "$work/err")"
    only_files "$name, $what" sp.dat
  done
}
odd_file "sp.dat a FIFO with no writer" mkfifo
odd_file "sp.dat a link to /dev/zero" ln -s /dev/zero
echo "a FIFO and /dev/zero as sp.dat"

# --- A directory that dbpurge may not write in ------------------------------
# Root writes anywhere: the programs run as nobody, on a file anyone may
# write, in a directory only root may write in.
rm -f "$work/run/"*
cp "$work/small" "$work/run/sp.dat"
chmod 0666 "$work/run/sp.dat"
chmod 0755 "$work" "$work/run"
cp "$dbpurge" "$dblist" "$work/"
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if [ "$(id -u)" -ne 0 ] || ! "${as_nobody[@]}" test -x "$work/dbpurge" 2>/dev/null; then
  echo "SKIP: a directory dbpurge may not write in: cannot run as nobody (needs root and setpriv)"
else
  run_here "$work/dbpurge" "${as_nobody[@]}"
  what="dbpurge in a directory it may not write in"
  [ "$status" -eq 255 ] || problem "$what: status $status"
  [ "$(grep -c '^dbpurge: sp\.dat-journal: ' "$work/err")-$(wc -l <"$work/err")" = 1-1 ] ||
    problem "$what: stderr: $(head -c 200 "$work/err")"
  "$dbverify" unchanged "$work/small" "$work/run/sp.dat" || problem "$what: file changed"
  only_files "$what" sp.dat
  run_here "$work/dblist" "${as_nobody[@]}"
  what="dblist in a directory it may not write in"
  [ "$status" -eq 0 ] || problem "$what: status $status"
  "$dbverify" listed "$work/small" "$work/out" || problem "$what: listing"
  echo "a directory dbpurge may not write in"
fi

finish "the lock, concurrent runs and odd files behave"
