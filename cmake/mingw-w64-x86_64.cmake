# Cross-compiles Ondrel for 64-bit Windows with Debian's mingw-w64 (posix threads,
# for std::thread) against the prefix that scripts/windows/toolchain.sh provides.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ONDREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ONDREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ONDREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ONDREL_MINGW_TRIPLE}-windres)

if(NOT ONDREL_MINGW_PREFIX)
  if(DEFINED ENV{ONDREL_MINGW_PREFIX})
    set(ONDREL_MINGW_PREFIX $ENV{ONDREL_MINGW_PREFIX})
  else()
    set(ONDREL_MINGW_PREFIX /opt/ondrel-mingw64)
  endif()
endif()
# Try-compile projects read the toolchain file again: they need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ONDREL_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${ONDREL_MINGW_TRIPLE} ${ONDREL_MINGW_PREFIX} ${ONDREL_MINGW_PREFIX}/qt6)
set(CMAKE_PREFIX_PATH ${ONDREL_MINGW_PREFIX} ${ONDREL_MINGW_PREFIX}/qt6)
# Programs (moc, rcc, the compilers) come from the host; libraries and headers only from the prefix.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Qt's host tools are Debian's own Qt 6.4.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
# pkg-config answers for the prefix only, never with the host's libraries.
set(ENV{PKG_CONFIG_LIBDIR} ${ONDREL_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# Tests run under Wine; the libraries they load sit in the prefix and the build's bin/.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)
