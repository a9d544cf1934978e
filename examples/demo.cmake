# The demo: the sample database copied into a scratch directory, listed,
# exported (the text of each record, converted from code page 437),
# checked, purged and listed again. The bundled sample itself is never
# changed.
# Run with -DSAMPLE=... -DWORKDIR=... -DDBLIST=... -DDBPURGE=... -DDBCHECK=...
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
file(COPY_FILE "${SAMPLE}" "${WORKDIR}/sp.dat")

function(run title)
  message("\n== ${title}")
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORKDIR}"
                  RESULT_VARIABLE status)
  message("\n   (exit status ${status})")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed")
  endif()
endfunction()

run("dblist: the sample as it comes" "${DBLIST}")
run("dblist --format=csv --encoding=cp437: every record's text, its recipe too, from the MS-DOS code page into UTF-8"
    "${DBLIST}" --format=csv --encoding=cp437)
run("dbcheck: before the purge, what is amiss (nothing) and what a purge would do"
    "${DBCHECK}")
run("dbpurge" "${DBPURGE}")
run("dblist: after the purge, the deleted records are gone and the freed slots are spare at the end" "${DBLIST}")
run("dblist --format=json --encoding=cp437: the purged file, one JSON object per slot"
    "${DBLIST}" --format=json --encoding=cp437)
message("\nThe purged copy is ${WORKDIR}/sp.dat")
