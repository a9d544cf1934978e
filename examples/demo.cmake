# The demo: the sample database copied into a scratch directory, listed,
# purged and listed again. The bundled sample itself is never changed.
# Run with -DSAMPLE=... -DWORKDIR=... -DDBLIST=... -DDBPURGE=...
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
run("dbpurge" "${DBPURGE}")
run("dblist: after the purge, the deleted records are gone and the freed slots are spare at the end" "${DBLIST}")
message("\nThe purged copy is ${WORKDIR}/sp.dat")
