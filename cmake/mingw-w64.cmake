# Cross build for Windows x86-64 with Debian's MinGW-w64 toolchain (posix
# threads). With KV_DEPS_WINDOWS naming the prefix scripts/deps-windows made
# (Qt, Connector/C, libsodium), the whole program builds; without
# it only the parts without Qt and the SQL client libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static runtime: the executables run under Wine (and on a user's machine)
# without the toolchain's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KV_DEPS_WINDOWS)
if(KV_DEPS_WINDOWS)
  list(APPEND CMAKE_FIND_ROOT_PATH "${KV_DEPS_WINDOWS}")
  set(ENV{PKG_CONFIG_LIBDIR} "${KV_DEPS_WINDOWS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  # moc, rcc and uic come from Debian's Qt of the same version.
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
else()
  set(KV_SOMENTE_MOTOR ON CACHE BOOL "" FORCE)
endif()
