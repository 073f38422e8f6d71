# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix threads), linked
# statically so that the .exe needs only system DLLs. The dependencies come from a
# prefix folder (scripts/build-windows builds it): TAVREN_WINDOWS_PREFIX, given on
# the command line or in the environment. Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# Windows 10 is the oldest system we support.
set(CMAKE_SYSTEM_VERSION 10.0)

set(_tavren_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tavren_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tavren_triple}-g++-posix)
set(CMAKE_ASM_COMPILER ${_tavren_triple}-gcc-posix)
set(CMAKE_RC_COMPILER ${_tavren_triple}-windres)
set(CMAKE_AR ${_tavren_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_tavren_triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT TAVREN_WINDOWS_PREFIX AND DEFINED ENV{TAVREN_WINDOWS_PREFIX})
  set(TAVREN_WINDOWS_PREFIX "$ENV{TAVREN_WINDOWS_PREFIX}")
endif()
# try_compile projects re-read this file: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVREN_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_tavren_triple})
if(TAVREN_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${TAVREN_WINDOWS_PREFIX}")
  # Paths inside the prefix stay out of the binaries (assertion texts, source locations).
  set(_tavren_map "-ffile-prefix-map=${TAVREN_WINDOWS_PREFIX}/=")
  string(APPEND CMAKE_C_FLAGS_INIT " ${_tavren_map}")
  string(APPEND CMAKE_CXX_FLAGS_INIT " ${_tavren_map}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc, libstdc++ or winpthread DLLs beside the .exe.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -static -static-libgcc -static-libstdc++")

# ctest and gtest_discover_tests run the Windows programs through Wine, in a
# private prefix (cmake/wine-run creates it on first use).
set(TAVREN_WINEPREFIX "" CACHE PATH "Wine prefix for running the Windows test programs (default: build folder/wineprefix)")
if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND CMAKE_BINARY_DIR)
  if(TAVREN_WINEPREFIX)
    set(_tavren_wineprefix "${TAVREN_WINEPREFIX}")
  else()
    set(_tavren_wineprefix "${CMAKE_BINARY_DIR}/wineprefix")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${_tavren_wineprefix}")
endif()
# Release programs are stripped.
string(APPEND CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT " -s")
