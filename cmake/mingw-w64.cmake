# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads,
# GCC 12); tests run under wine. Used by scripts/test-windows and
# scripts/package-windows:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
# Libraries built for Windows by scripts/deps-windows are found through
# CMAKE_PREFIX_PATH (the script passes it); zlib comes from libz-mingw-w64-dev.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CORVALIS_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${CORVALIS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVALIS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVALIS_MINGW_TRIPLE}-windres)

# Windows libraries only: the compiler's own and those in CMAKE_PREFIX_PATH.
set(CMAKE_FIND_ROOT_PATH /usr/${CORVALIS_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives first: the programs carry zlib, GoogleTest and uchardet.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a .lib)
# pkg-config looks only at the Windows libraries (CMAKE_PREFIX_PATH), never
# the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${CORVALIS_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")


# Test programs run under wine in a prefix of the build's own, quietly.
find_program(CORVALIS_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(CORVALIS_WINE64 NAMES wine64 wine)
if(CORVALIS_WINE64)
  set(CORVALIS_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "The wine prefix the tests run in")
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${CORVALIS_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
          ${CORVALIS_WINE64})
endif()
