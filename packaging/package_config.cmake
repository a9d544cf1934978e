# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE).
# Every time stamp in the package is the last commit's, so two packages of
# one commit are the same bytes; a SOURCE_DATE_EPOCH already set (a build
# outside git, from a tarball) is kept.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C "${CMAKE_CURRENT_LIST_DIR}/.." log -1 --format=%ct
    OUTPUT_VARIABLE db_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE db_git ERROR_QUIET)
  if(NOT db_git EQUAL 0 OR NOT db_epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "cannot read the last commit's time for the package's "
            "time stamps (not a git checkout?); set SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${db_epoch}")
endif()
