#!/usr/bin/env bash
# Makes the Nth system call of each kind that touches sp.dat or standard
# output fail in the real dbpurge and dblist, for every N of a clean run,
# once and from then on. Each run must end in status 255 with one line on
# stderr (none if the failing write is the one that would carry it), and
# leave the file acceptable: unchanged for dblist, for dbpurge nothing lost
# (and a second purge with nothing failing finishes the job).
#   usage: fault_inject.sh BUILD_DIR
. "$(dirname "$0")/common.sh"

"$dbcheck" make 2000 "$work/sample"
"$dbcheck" make 40 "$work/nodelete" nodelete

# check_run PROGRAM SAMPLE SYSCALL MODE: after a run with a fault injected.
check_run() {
  local prog=$1 sample=$2 sc=$3 mode=$4 name
  name=$(basename "$prog")
  local what="$name $sc $mode"
  [ "$status" -eq 255 ] || problem "$what: exit status $status"
  local lines
  lines=$(wc -l <"$work/err")
  if [ "$sc" = write ] && [ "$mode" != once ] && [ "$lines" -eq 0 ]; then
    :  # the line on stderr failed too: the status alone says it
  elif [ "$lines" -ne 1 ] || ! grep -q "^$name: .*: .*" "$work/err"; then
    problem "$what: stderr is not one line: $(head -c 300 "$work/err")"
  fi
  if [ "$name" = dblist ]; then
    "$dbcheck" unchanged "$sample" "$work/run/sp.dat" || problem "$what: file"
  else
    "$dbcheck" interrupted "$sample" "$work/run/sp.dat" || problem "$what: file"
    (cd "$work/run" && "$dbpurge" >/dev/null) || problem "$what: second purge failed"
    "$dbcheck" repurged "$sample" "$work/run/sp.dat" || problem "$what: second purge"
  fi
}

# loop PROGRAM SAMPLE SYSCALL ERRNO
loop() {
  local prog=$1 sample=$2 sc=$3 err=$4 before after n tried=0
  read -r before after < <(calls "$prog" "$sample" "$sc")
  for mode in once from-then-on; do
    for ((n = before + 1; n <= before + after; n++)); do
      local when=$n
      [ "$mode" = once ] || when="$n+"
      run_in_scratch "$prog" "$sample" -e trace="$sc" -e inject="$sc:error=$err:when=$when"
      check_run "$prog" "$sample" "$sc" "$mode"
      tried=$((tried + 1))
    done
  done
  printf '%-8s %-11s %-7s %2d calls, %2d runs\n' "$(basename "$prog")" "$sc" "$err" "$after" "$tried"
}

for sc_err in openat:EACCES newfstatat:EIO fstat:EIO pread64:EIO pwrite64:ENOSPC \
              pwrite64:EIO fsync:EIO close:EIO write:ENOSPC write:EIO; do
  loop "$dbpurge" "$work/sample" "${sc_err%%:*}" "${sc_err##*:}"
done
# Nothing deleted: the file is only touched.
loop "$dbpurge" "$work/nodelete" utimensat EPERM
for sc_err in openat:EACCES newfstatat:EIO fstat:EIO pread64:EIO close:EIO \
              write:ENOSPC write:EIO; do
  loop "$dblist" "$work/sample" "${sc_err%%:*}" "${sc_err##*:}"
done

# A full disk behind standard output, without strace.
for prog in "$dbpurge" "$dblist"; do
  cp "$work/sample" "$work/run/sp.dat"
  set +e
  (cd "$work/run" && "$prog" >/dev/full 2>"$work/err")
  status=$?
  set -e
  name=$(basename "$prog")
  [ "$status" -eq 255 ] || problem "$name >/dev/full: exit status $status"
  [ "$(cat "$work/err")" = "$name: standard output: No space left on device" ] ||
    problem "$name >/dev/full: stderr: $(cat "$work/err")"
  "$dbcheck" unchanged "$work/sample" "$work/run/sp.dat" || problem "$name >/dev/full: file"
done

if [ "$problems" -ne 0 ]; then
  echo "$problems problems" >&2
  exit 1
fi
echo "every injected fault reported, nothing lost"
