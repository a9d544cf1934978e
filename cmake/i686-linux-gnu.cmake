# 32-bit x86 Linux build on a 64-bit Debian host, with GCC's multilib
# (g++-multilib); the tests run natively:
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
# A build where a long is 32 bits wide, as Debian's i386 and armhf
# packages are, to show that offsets past 2 and 4 GiB stay whole.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# GoogleTest from the sources Debian ships: its packaged library is the
# host's, 64-bit.
set(DB_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build")
