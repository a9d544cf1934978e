# Run by the Windows build for the zip's documents: with MANDOC, the man
# page IN as HTML (its references to other pages linked to NAME.html
# beside it); without, the text IN. Either with CR LF line ends, as
# Windows editors expect. Written to OUT.
# The folder first: the documents are made in parallel, and the first may
# come before any other has made it.
get_filename_component(db_out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${db_out_dir}")
if(MANDOC)
  execute_process(COMMAND "${MANDOC}" -Thtml -Oman=%N.html "${IN}"
                  OUTPUT_FILE "${OUT}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "mandoc -Thtml ${IN} failed: ${status}")
  endif()
  set(IN "${OUT}")
endif()
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
