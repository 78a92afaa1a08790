# Cross build for 32-bit Windows with mingw-w64 (posix thread model, so that
# std::thread and std::mutex exist), run under Wine.
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# The third-party libraries come from scripts/windows_deps.sh i686, which installs
# them into KRY_WIN_DEPS (default: $KRY_WIN_CACHE/i686-w64-mingw32, or
# .cache/windows/i686-w64-mingw32 at the top of the source tree).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KRY_WIN_TRIPLET i686-w64-mingw32)
# Test programs run under the wine launcher, which needs the 32-bit Wine (wine32:i386).
set(KRY_WINE_NAMES wine)
# Doubles in SSE2 registers, as on x86_64 and Linux: the x87 unit's wider
# intermediates would round sums differently (every processor that runs a current
# Windows has SSE2).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
