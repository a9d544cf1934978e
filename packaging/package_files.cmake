# Run by CPack on the staged files just before it makes the package
# (CPACK_PRE_BUILD_SCRIPTS).
file(GLOB_RECURSE db_staged LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
if(CPACK_GENERATOR STREQUAL "DEB")
  # Without dpkg-shlibdeps cpack would quietly make a package that declares
  # no dependencies at all.
  find_program(db_shlibdeps dpkg-shlibdeps)
  if(NOT db_shlibdeps)
    message(FATAL_ERROR "dpkg-shlibdeps not found: install dpkg-dev, which "
            "reads the package's dependencies off its programs")
  endif()
  # The programs without the .comment section, the compilers' names and
  # versions, which Debian's own packages leave out.
  set(db_programs ${db_staged})
  list(FILTER db_programs INCLUDE REGEX "/bin/[^/]+$")
  foreach(f IN LISTS db_programs)
    execute_process(COMMAND "${CPACK_DB_OBJCOPY}" --remove-section=.comment "${f}"
                    RESULT_VARIABLE db_objcopy)
    if(NOT db_objcopy EQUAL 0)
      message(FATAL_ERROR "objcopy --remove-section=.comment ${f} failed: ${db_objcopy}")
    endif()
  endforeach()
  # Debian policy wants man pages, the changelog and any other document
  # larger than 4 kB compressed with gzip -9n (no name, no time stamp, so
  # the same sources give the same package), as dh_compress does; not the
  # copyright, nor the sample, which is for dblist to read.
  set(db_compressed ${db_staged})
  list(FILTER db_compressed INCLUDE REGEX
       "/man/man1/[^/]+\\.1$|/doc/cocktail-db-tools/changelog$")
  set(db_docs ${db_staged})
  list(FILTER db_docs INCLUDE REGEX "/doc/cocktail-db-tools/(README\\.md|docs/.*)$")
  foreach(f IN LISTS db_docs)
    file(SIZE "${f}" db_size)
    if(db_size GREATER 4096)
      list(APPEND db_compressed "${f}")
    endif()
  endforeach()
  foreach(f IN LISTS db_compressed)
    execute_process(COMMAND gzip -9nf "${f}" RESULT_VARIABLE db_gzip)
    if(NOT db_gzip EQUAL 0)
      message(FATAL_ERROR "gzip -9n ${f} failed: ${db_gzip}")
    endif()
  endforeach()
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  # A zip without its manuals is no use to a Windows user (the build
  # makes them only where mandoc is installed).
  foreach(program IN LISTS CPACK_DB_MANUALS)
    if(NOT db_staged MATCHES "/${program}\\.html(;|$)")
      message(FATAL_ERROR "${program}.html is missing: install mandoc and "
              "build again, which makes the manuals as HTML")
    endif()
  endforeach()
endif()
