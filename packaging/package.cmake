# Included by the top CMakeLists.txt once the programs are defined.

# Install and package the programs with their man pages, in the usual
# places: `cpack -G DEB` makes a Debian package of them, and in the
# Windows build `cpack -G ZIP` a zip. A program is installed with
# man/NAME.1 and, on Linux, its completion for bash, zsh and fish, which
# the build writes (completion/CMakeLists.txt). dbcheck joins them once
# its program (check/, not the system tests' checker) is defined.
set(db_programs dbpurge dblist)
if(TARGET dbcheck)
  get_target_property(db_dir dbcheck SOURCE_DIR)
  if(db_dir STREQUAL "${PROJECT_SOURCE_DIR}/check")
    list(APPEND db_programs dbcheck)
  endif()
endif()

include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/news.cmake)
set(CPACK_PACKAGE_CONTACT
    "Cocktail database maintainers <maintainers@users.noreply.c-seed-6439558a.example>")
# The Debian changelog and the release notes (the first release alone)
# from NEWS.
db_news_outputs(${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_VERSION}
                "${CPACK_PACKAGE_CONTACT}"
                ${PROJECT_BINARY_DIR}/packaging/changelog
                ${PROJECT_BINARY_DIR}/release-notes.md)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY
             CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS)

if(WIN32)
  # The zip holds one folder: the programs, the sample database to try
  # them on, and beside them what a Windows user can open, every text with
  # CR LF: a README of its own (cmd and PowerShell, no build), the licence
  # and NEWS, the manuals as HTML (mandoc -Thtml, linked to each other).
  install(TARGETS ${db_programs} RUNTIME DESTINATION .)
  install(FILES examples/sp.dat DESTINATION .)
  find_program(DB_MANDOC mandoc)
  set(db_texts packaging/windows_readme.txt:README.txt LICENSE:LICENSE.txt
               NEWS:NEWS.txt)
  set(db_made)
  foreach(text IN LISTS db_texts)
    string(REPLACE ":" ";" text "${text}")
    list(GET text 0 from)
    list(GET text 1 to)
    list(APPEND db_made ${PROJECT_BINARY_DIR}/windows/${to})
    add_custom_command(
      OUTPUT ${PROJECT_BINARY_DIR}/windows/${to}
      COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${from}
              -DOUT=${PROJECT_BINARY_DIR}/windows/${to}
              -P ${CMAKE_CURRENT_LIST_DIR}/windows_docs.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${from} ${CMAKE_CURRENT_LIST_DIR}/windows_docs.cmake
      VERBATIM)
  endforeach()
  if(DB_MANDOC)
    foreach(program IN LISTS db_programs)
      list(APPEND db_made ${PROJECT_BINARY_DIR}/windows/${program}.html)
      add_custom_command(
        OUTPUT ${PROJECT_BINARY_DIR}/windows/${program}.html
        COMMAND ${CMAKE_COMMAND} -DMANDOC=${DB_MANDOC}
                -DIN=${PROJECT_SOURCE_DIR}/man/${program}.1
                -DOUT=${PROJECT_BINARY_DIR}/windows/${program}.html
                -P ${CMAKE_CURRENT_LIST_DIR}/windows_docs.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/man/${program}.1
                ${CMAKE_CURRENT_LIST_DIR}/windows_docs.cmake
        VERBATIM)
    endforeach()
  else()
    message(WARNING "mandoc not found: the Windows zip cannot hold the "
            "manuals, and cpack refuses to make it (install mandoc)")
  endif()
  add_custom_target(windows_docs ALL DEPENDS ${db_made})
  install(FILES ${db_made} DESTINATION .)
  set(CPACK_DB_MANUALS ${db_programs})
  set(CPACK_GENERATOR ZIP)
else()
  install(TARGETS ${db_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(program IN LISTS db_programs)
    install(FILES man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  # Where each shell looks for a command's completion: bash-completion
  # loads it on the command's first use, zsh's compinit from its $fpath,
  # fish on the first completion. The build's completion/ holds them as
  # they go below share/.
  if(TARGET completion)
    set(db_made ${PROJECT_BINARY_DIR}/completion)
    foreach(program IN LISTS db_programs)
      install(FILES ${db_made}/bash-completion/completions/${program}
              DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
      install(FILES ${db_made}/zsh/vendor-completions/_${program}
              DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
      install(FILES ${db_made}/fish/vendor_completions.d/${program}.fish
              DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
    endforeach()
  endif()
  # What Debian policy asks of every package, the copyright and the
  # changelog (the package compresses the changelog and the man pages,
  # package_files.cmake); and what a user looks for beside them:
  # the README, docs/ and the sample database.
  set(db_doc ${CMAKE_INSTALL_DATADIR}/doc/cocktail-db-tools)
  install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog
                README.md
          DESTINATION ${db_doc})
  install(DIRECTORY docs/ DESTINATION ${db_doc}/docs FILES_MATCHING PATTERN "*.md")
  install(FILES examples/sp.dat DESTINATION ${db_doc}/examples)
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_files.cmake)
# The package's programs lose the .comment section (the compilers'
# names and versions), as Debian's own packages do.
set(CPACK_DB_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PACKAGE_NAME cocktail-db-tools)
set(CPACK_PACKAGE_VENDOR "Cocktail database maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "dblist lists every slot of sp.dat, the cocktail database's data file;
dbpurge removes the records flagged deleted, compacting the file in place;
dbcheck tells what is amiss in the file before anything is done to it.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The dependencies are read off the executables (dpkg-shlibdeps, from
# dpkg-dev: package_files.cmake refuses to make a package
# without it), and the package's time stamps are those of the last commit
# (package_config.cmake), so one commit gives one package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_config.cmake)
include(CPack)
