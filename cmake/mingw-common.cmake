# What both mingw-w64 toolchain files share; each sets CMAKE_SYSTEM_PROCESSOR,
# KRY_WIN_TRIPLET and KRY_WINE_NAMES, then includes this file.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KRY_WIN_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KRY_WIN_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KRY_WIN_TRIPLET}-windres)

if(NOT "$ENV{KRY_WIN_CACHE}" STREQUAL "")
  set(_kry_win_cache "$ENV{KRY_WIN_CACHE}")
else()
  get_filename_component(_kry_win_cache "${CMAKE_CURRENT_LIST_DIR}/../.cache/windows" ABSOLUTE)
endif()
set(KRY_WIN_DEPS "${_kry_win_cache}/${KRY_WIN_TRIPLET}" CACHE PATH
    "Prefix of the cross-built third-party libraries (scripts/windows_deps.sh)")
# try_compile projects read this file again: hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KRY_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${KRY_WIN_TRIPLET} ${KRY_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything from the toolchain is linked in (libgcc, libstdc++, winpthread), so a
# .dll or .exe runs with no mingw DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine. Wine reads WINEPREFIX and WINEDEBUG (-all keeps its
# own messages quiet) from the environment.
find_program(KRY_WINE NAMES ${KRY_WINE_NAMES} PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KRY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KRY_WINE})
endif()
