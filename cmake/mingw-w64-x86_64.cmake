# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compiler (the POSIX-threads flavour, so
# std::thread works). VELMARO_WINDOWS_PREFIX names the folder holding the cross-built libraries and Qt
# (scripts/build-windows.sh); it is searched for them, the machine's own libraries never are.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELMARO_WINDOWS_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VELMARO_WINDOWS_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMARO_WINDOWS_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMARO_WINDOWS_TRIPLET}-windres)
set(CMAKE_AR ${VELMARO_WINDOWS_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELMARO_WINDOWS_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT VELMARO_WINDOWS_PREFIX AND DEFINED ENV{VELMARO_WINDOWS_PREFIX})
  set(VELMARO_WINDOWS_PREFIX $ENV{VELMARO_WINDOWS_PREFIX})
endif()
if(NOT VELMARO_WINDOWS_PREFIX)
  if(DEFINED ENV{VELMARO_WINDOWS_CACHE})
    set(VELMARO_WINDOWS_PREFIX $ENV{VELMARO_WINDOWS_CACHE}/prefix)
  else()
    set(VELMARO_WINDOWS_PREFIX $ENV{HOME}/.cache/velmaro/windows/prefix)
  endif()
endif()
set(VELMARO_WINDOWS_PREFIX ${VELMARO_WINDOWS_PREFIX} CACHE PATH "Cross-built Windows libraries and Qt")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMARO_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMARO_WINDOWS_TRIPLET} ${VELMARO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's Windows zlib, linked statically (its import library would need zlib1.dll beside the program).
set(ZLIB_LIBRARY /usr/${VELMARO_WINDOWS_TRIPLET}/lib/libz.a CACHE FILEPATH "")
set(ZLIB_INCLUDE_DIR /usr/${VELMARO_WINDOWS_TRIPLET}/include CACHE PATH "")

# pkg-config reads only the Windows prefix's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} ${VELMARO_WINDOWS_PREFIX}/lib/pkgconfig:${VELMARO_WINDOWS_PREFIX}/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The cross-built Qt runs the machine's own Qt tools (moc, rcc, uic: Debian's Qt of the same version).
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr CACHE PATH "")
  execute_process(COMMAND gcc -dumpmachine OUTPUT_VARIABLE host_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${host_multiarch}/cmake CACHE PATH "")
endif()

# Test executables run under wine when one is asked for (scripts/test-windows.sh).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VELMARO_WINE wine)
  if(VELMARO_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMARO_WINE})
  endif()
endif()
