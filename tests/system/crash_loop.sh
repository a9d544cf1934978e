#!/usr/bin/env bash
# Kills the real dbpurge with SIGKILL at its Nth write of sp.dat, for every
# N of a clean run, and at its flush to disk. After each crash nothing may
# be lost; a second purge must then run clean and still hold every kept
# record, with nothing flagged deleted left.
#   usage: crash_loop.sh BUILD_DIR
. "$(dirname "$0")/common.sh"

# Big enough for many writes of the 256 KiB block.
"$dbcheck" make 4000 "$work/sample"

for sc in pwrite64 fsync; do
  read -r before after < <(calls "$dbpurge" "$work/sample" "$sc")
  for ((n = before + 1; n <= before + after; n++)); do
    what="killed at $sc $((n - before)) of $after"
    run_in_scratch "$dbpurge" "$work/sample" -e trace="$sc" \
      -e inject="$sc:signal=SIGKILL:when=$n"
    [ "$status" -eq 137 ] || problem "$what: not killed (status $status)"
    "$dbcheck" interrupted "$work/sample" "$work/run/sp.dat" || problem "$what: file"
    set +e
    (cd "$work/run" && "$dbpurge" >/dev/null)
    status=$?
    set -e
    [ "$status" -eq 0 ] || problem "$what: second purge ended in $status"
    "$dbcheck" repurged "$work/sample" "$work/run/sp.dat" || problem "$what: second purge"
  done
  echo "dbpurge killed at each of its $after $sc calls"
done

if [ "$problems" -ne 0 ]; then
  echo "$problems problems" >&2
  exit 1
fi
echo "no crash lost a record"
