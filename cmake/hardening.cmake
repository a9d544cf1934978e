# The hardening a distribution builds its packages with, for every target:
# on Linux the flags of Debian's `dpkg-buildflags` with hardening=+all
# (stack protector, fortified libc calls, format checks, PIE, RELRO with
# immediate binding), and the control-flow and stack-clash protection it
# adds on amd64 from dpkg 1.22 on. Debian 12's C library start files
# (Scrt1.o, crti.o, crtn.o, libc_nonshared.a) are built without
# control-flow protection, so the linker leaves the programs unmarked for
# it although all of our code and the C++ runtime carry it (.ci/run checks
# our objects). On Windows what mingw-w64 supports of them: the stack
# protector and fortified calls, through its libssp; its linker makes the
# executables relocatable, DEP-compatible and high-entropy by default.
# The package leaves out the .comment section (packaging/package_files.cmake).
# Not for the sanitizers and the fuzzer, which check the same calls their
# own way, and _FORTIFY_SOURCE only where the code is optimised.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

option(DB_HARDENING "Build with the hardening flags of a distribution's packages" ON)
if(DB_HARDENING AND NOT DB_SANITIZE AND NOT DB_FUZZ)
  add_compile_options(
    -fstack-protector-strong
    -Wformat -Werror=format-security
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  if(NOT WIN32)
    check_cxx_compiler_flag(-fcf-protection db_has_cf_protection)
    if(db_has_cf_protection)
      add_compile_options(-fcf-protection)
    endif()
    add_compile_options(-fstack-clash-protection)
    check_pie_supported()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    add_link_options(LINKER:-z,relro LINKER:-z,now)
  else()
    add_link_options(-fstack-protector-strong)  # links libssp, which both need
  endif()
endif()
