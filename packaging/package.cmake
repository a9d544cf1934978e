# Included by the top CMakeLists.txt once the programs are defined.

# Install and package: the programs and their man pages, in the usual
# places; `cpack -G DEB` makes a Debian package of them.
include(GNUInstallDirs)
install(TARGETS dbpurge dblist dbcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/dbpurge.1 man/dblist.1 man/dbcheck.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# What Debian policy asks of every package: the copyright and changelog
# (share/doc/cocktail-db-tools); the package compresses the changelog and
# the man pages (debian_package_files.cmake).
install(FILES packaging/copyright packaging/changelog
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/cocktail-db-tools)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_package_files.cmake)
set(CPACK_PACKAGE_NAME cocktail-db-tools)
set(CPACK_PACKAGE_VENDOR "Cocktail database maintainers")
set(CPACK_PACKAGE_CONTACT
    "Cocktail database maintainers <maintainers@users.noreply.c-seed-6439558a.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "dblist lists every slot of sp.dat, the cocktail database's data file;
dbpurge removes the records flagged deleted, compacting the file in place;
dbcheck tells what is amiss in the file before anything is done to it.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The dependencies are read off the executables (dpkg-shlibdeps, from
# dpkg-dev: debian_package_files.cmake refuses to make a package
# without it), and the package's time stamps are those of the last commit
# (package_config.cmake), so one commit gives one package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_config.cmake)
include(CPack)
