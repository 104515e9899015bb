#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest (the Windows tree's CMAKE_CROSSCOMPILING_EMULATOR), with the
# program's exit status and output.
# - The output goes through files, not pipes: the Wine system processes the first program starts inherit its
#   standard handles and live on, and a pipe they hold would keep CTest waiting for its end.
# - The C runtime writes "\r\n" line ends, which would end up in the test names gtest_discover_tests reads
#   from --gtest_list_tests: they are written as "\n".
output="$(mktemp)"
errors="$(mktemp)"
trap 'rm -f "$output" "$errors"' EXIT
status=0
"${VELK_WINE:-wine}" "$@" > "$output" 2> "$errors" < /dev/null || status=$?
tr -d '\r' < "$output"
tr -d '\r' < "$errors" >&2
exit "$status"
