# The demo: the sample database copied into a scratch directory, listed,
# exported (the text of each record, converted from code page 437),
# checked, purged and listed again. The bundled sample itself is never
# changed. cmake passes the output on through a pipe, where a listing is
# the file's own bytes: the listings name the code page, so that their
# names come in UTF-8, as a terminal that takes it shows them.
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

run("dblist --encoding=cp437: the sample as it comes, its names in UTF-8"
    "${DBLIST}" --encoding=cp437)
run("dblist --format=csv --encoding=cp437: every record's text, its recipe too, from the MS-DOS code page into UTF-8"
    "${DBLIST}" --format=csv --encoding=cp437)
run("dbcheck: before the purge, what is amiss (nothing) and what a purge would do"
    "${DBCHECK}")
run("dbpurge" "${DBPURGE}")
run("dblist --encoding=cp437: after the purge, the deleted records are gone and the freed slots are spare at the end"
    "${DBLIST}" --encoding=cp437)
run("dblist --format=json --encoding=cp437: the purged file, one JSON object per slot"
    "${DBLIST}" --format=json --encoding=cp437)
message("\nThe purged copy is ${WORKDIR}/sp.dat")
