# Included by the top CMakeLists.txt once the programs are defined.

# Start-up: loading the shared C++ runtime costs more than the whole run
# on a small file, so it is linked in unless asked not to (a distribution
# links the programs against its shared runtime). The C library stays
# shared on Linux: iconv loads its converters from the installed libc, and
# the package declares that dependency. Windows has no such modules, and
# there the programs are linked wholly static. The sanitizers need the
# shared runtime.
option(DB_STATIC_RUNTIME "Link the C++ runtime into the programs, for fast start-up" ON)
if(DB_SANITIZE OR DB_FUZZ)
  set(DB_STATIC_RUNTIME OFF)  # for this configuration only, not the cache
endif()
if(DB_STATIC_RUNTIME)
  if(WIN32)
    set(db_static_options -static)
  else()
    set(db_static_options -static-libstdc++ -static-libgcc)
  endif()
  foreach(program dblist dbpurge dbcheck)
    target_link_options(${program} PRIVATE ${db_static_options})
  endforeach()
endif()
