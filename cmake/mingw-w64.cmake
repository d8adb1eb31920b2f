# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, so
# std::thread, std::jthread and std::stop_token work):
#   cmake -S . -B build-win -G Ninja --toolchain cmake/mingw-w64.cmake
# Tests run as .exe under Debian's wine64 with a prefix of their own inside
# the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix compilers by name: the plain names follow update-alternatives,
# which may point at the win32-threads variant without std::thread.
set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

# Libraries and headers come from the mingw tree only, never the host's
# /usr/include or /usr/lib; programs (cmake's helpers) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, libstdc++, winpthreads) goes into each
# .exe, so it needs only the DLLs that come with Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# wine64's loader lives in Wine's own library folder, not on PATH.
find_program(QUORVANE_WINE64 NAMES wine64 wine
             PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine /usr/lib64/wine
             NO_DEFAULT_PATH)
if(NOT QUORVANE_WINE64)
  find_program(QUORVANE_WINE64 NAMES wine64 wine)
endif()
if(QUORVANE_WINE64)
  # A fresh prefix in the build folder: the tests never touch ~/.wine, and
  # Wine's own chatter stays out of their output.
  set(QUORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env WINEPREFIX=${QUORVANE_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${QUORVANE_WINE64})
endif()
