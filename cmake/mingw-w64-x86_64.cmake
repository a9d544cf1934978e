# Cross build for 64-bit Windows with mingw-w64, tests run under wine:
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model: GoogleTest needs std::thread and std::mutex.
set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static: the executables then need no mingw DLLs, which wine would fail
# to find without a word (exit status 53).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# GoogleTest from the sources Debian ships; the Linux build uses the
# installed package instead.
set(DB_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build")

find_program(DB_WINE wine)
if(DB_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DB_WINE})
endif()
