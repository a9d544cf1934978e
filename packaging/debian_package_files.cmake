# Run by CPack on the staged files just before it makes the package
# (CPACK_PRE_BUILD_SCRIPTS): Debian policy wants man pages and the
# changelog compressed with gzip -9n (no name, no time stamp, so the same
# sources give the same package).
if(CPACK_GENERATOR STREQUAL "DEB")
  # Without dpkg-shlibdeps cpack would quietly make a package that declares
  # no dependencies at all.
  find_program(db_shlibdeps dpkg-shlibdeps)
  if(NOT db_shlibdeps)
    message(FATAL_ERROR "dpkg-shlibdeps not found: install dpkg-dev, which "
            "reads the package's dependencies off its programs")
  endif()
endif()
file(GLOB_RECURSE db_staged LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER db_staged INCLUDE REGEX
     "/man/man1/[^/]+\\.1$|/doc/cocktail-db-tools/changelog$")
foreach(f IN LISTS db_staged)
  execute_process(COMMAND gzip -9nf "${f}" RESULT_VARIABLE db_gzip)
  if(NOT db_gzip EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${f} failed: ${db_gzip}")
  endif()
endforeach()
