#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest (the Windows tree's CMAKE_CROSSCOMPILING_EMULATOR), with the
# program's exit status. The C runtime writes "\r\n" line ends to a pipe, which would end up in the test
# names gtest_discover_tests reads from --gtest_list_tests: they are written as "\n".
set -o pipefail
"${VELK_WINE:-wine}" "$@" | tr -d '\r'
