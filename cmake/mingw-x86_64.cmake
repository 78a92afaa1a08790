# Cross build for 64-bit Windows with mingw-w64 (posix thread model, so that
# std::thread and std::mutex exist), run under Wine.
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
# The third-party libraries come from scripts/windows_deps.sh x86_64, which installs
# them into KRY_WIN_DEPS (default: $KRY_WIN_CACHE/x86_64-w64-mingw32, or
# .cache/windows/x86_64-w64-mingw32 at the top of the source tree).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KRY_WIN_TRIPLET x86_64-w64-mingw32)
# Test programs run under wine64 if there is one (PATH, then /usr/lib/wine), else wine.
set(KRY_WINE_NAMES wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
