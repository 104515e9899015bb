# Cross-building for 64-bit Windows on Debian with MinGW-w64 (the posix-thread compilers of
# g++-mingw-w64-x86-64-posix): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#   -DVELK_MINGW_DEPS_DIR=<the folder scripts/windows-deps.sh prints>
# Everything is linked statically (libgcc, libstdc++, winpthreads and our libraries), so the plug-in and the
# app need only the DLLs every Windows has. Libraries, headers and CMake packages are looked for only in the
# MinGW root and the dependency folder, never among the build machine's own; programs (patch, juceaide) are
# the build machine's.
set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (velk_mingw_triple x86_64-w64-mingw32)
set (CMAKE_C_COMPILER ${velk_mingw_triple}-gcc-posix)
set (CMAKE_CXX_COMPILER ${velk_mingw_triple}-g++-posix)
set (CMAKE_RC_COMPILER ${velk_mingw_triple}-windres)

# The compiler checks CMake runs in their own projects see the same folders.
list (APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELK_MINGW_DEPS_DIR)
set (CMAKE_FIND_ROOT_PATH /usr/${velk_mingw_triple} ${VELK_MINGW_DEPS_DIR})
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set (CMAKE_EXE_LINKER_FLAGS_INIT -static)
set (CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set (CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# pkg-config, the build machine's program, reads only the Windows libraries' files.
set (ENV{PKG_CONFIG_LIBDIR} "${VELK_MINGW_DEPS_DIR}/lib/pkgconfig:/usr/${velk_mingw_triple}/lib/pkgconfig")
set (ENV{PKG_CONFIG_PATH} "")
