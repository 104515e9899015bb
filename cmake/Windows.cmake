# The Windows build: the VST3 and the standalone app, cross-built on Debian with MinGW-w64
# (cmake/mingw-w64-x86_64.cmake, scripts/windows.sh) and run under Wine by the tests. Included by
# CMakeLists.txt before any target exists; its marked "Windows:" places call what is defined here.
#
# JUCE 7 is the last JUCE that builds with MinGW (JUCE 8 supports only MSVC and clang-cl on Windows), so the
# Windows build holds the project to JUCE 7.x.
if (NOT MINGW)
    message (FATAL_ERROR "The Windows build is made with MinGW-w64: configure with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake")
endif()
if (NOT VELK_MINGW_DEPS_DIR)
    message (FATAL_ERROR "The Windows build needs VELK_MINGW_DEPS_DIR, the folder scripts/windows-deps.sh prints")
endif()

# The artwork tool, velk-render, the snapshot program and the benchmarks host the plug-in through JUCE's
# Linux hosting; the fuzzers need clang's libFuzzer. None of them is built for Windows.
foreach (option IN ITEMS VELK_BUILD_TOOLS VELK_BUILD_SNAPSHOT VELK_BUILD_BENCHMARKS VELK_BUILD_FUZZER)
    set (${option} OFF CACHE BOOL "Not built for Windows" FORCE)
endforeach()

# Windows gives the stack 16-byte alignment, and GCC's MinGW targets do not realign it for the 32-byte AVX
# spills of the engine's AVX2 loops (GCC bug 54412): the assembler writes every aligned vector move as an
# unaligned one, which costs nothing on processors with AVX.
add_compile_options (-Wa,-muse-unaligned-vector-move)

# Test programs run under Wine, through CTest as through gtest_discover_tests.
find_program (VELK_WINE wine)
if (VELK_WINE)
    set (CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;VELK_WINE=${VELK_WINE};${CMAKE_SOURCE_DIR}/tests/windows/run-under-wine.sh")
endif()

# Debian's JUCE takes zlib, libpng and libjpeg from the system: on Windows the MinGW zlib
# (libz-mingw-w64-dev) and the static libpng and libjpeg scripts/windows-deps.sh builds. Each program that
# links JUCE's graphics (through the plug-in's shared code) links them.
function (velk_link_windows_libraries target)
    find_library (VELK_MINGW_PNG NAMES libpng16.a libpng.a png16_static REQUIRED)
    find_library (VELK_MINGW_JPEG NAMES libjpeg.a jpeg-static REQUIRED)
    find_library (VELK_MINGW_ZLIB NAMES libz.a REQUIRED) # the static one, not libz.dll.a
    find_path (VELK_MINGW_IMAGE_INCLUDE_DIR png.h REQUIRED)
    target_include_directories (${target} SYSTEM PRIVATE "${VELK_MINGW_IMAGE_INCLUDE_DIR}")
    target_link_libraries (${target} PUBLIC "${VELK_MINGW_PNG}" "${VELK_MINGW_JPEG}" "${VELK_MINGW_ZLIB}")
    # expat is a static library here: its header must not declare the functions as imported from a DLL.
    set_property (TARGET EXPAT::EXPAT APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC)
endfunction()

# Wine reaches the build machine's files through its drive Z:, the root folder. (Forward slashes: they pass
# through CTest's files unchanged, and Windows takes them.)
function (velk_wine_path out path)
    set (${out} "Z:${path}" PARENT_SCOPE)
endfunction()
