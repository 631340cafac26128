#!/usr/bin/env bash
# Runs representative sorts of every road (in memory, external with -W 1,
# standard input, -M) under valgrind memcheck, against a normal build of the
# engine, and fails on any invalid access or leaked C-heap memory.
#
#   tests/scripts/run_valgrind.sh
#
# The sorts run in tests/drivers/valgrind_driver.cpp, a small C++ program that calls
# tolvu_file many times in one process, so no interpreter stands between
# valgrind and the engine and no suppressions are needed.  It runs twice:
# with the pools as the engine sizes them, and with tiny pool regions, which
# send nearly every pool request to the C heap so that valgrind checks the
# bounds of each block (see the driver's comment).  After the last reset the
# engine must hold no C-heap memory at all: every leak kind counts.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=$ROOT/build/valgrind

bash "$ROOT/tests/scripts/install_deps.sh" valgrind

echo "== building the engine and the driver into build/valgrind"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVU_BUILD_MODULE=OFF -DTOLVU_BUILD_TESTS=OFF -DTOLVU_SANITIZE=OFF \
  -DTOLVU_BUILD_VALGRIND_DRIVER=ON >/dev/null
cmake --build "$BUILD" --target valgrind_driver

# The two modes run side by side; their results are printed in order.
run_mode() {
  local mode=$1 work log start
  echo "== valgrind memcheck, $mode pool regions"
  work=$(mktemp -d "${TMPDIR:-/tmp}/tolvu_valgrind.XXXXXX")
  log=$BUILD/valgrind-$mode.log
  start=$(date +%s)
  if valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
      --show-leak-kinds=all --errors-for-leak-kinds=all --track-origins=yes \
      --log-file="$log" "$BUILD/valgrind_driver" "$work" "$mode" >/dev/null 2>"$BUILD/driver-$mode.err"; then
    echo "   clean ($(( $(date +%s) - start ))s): $(grep -E 'ERROR SUMMARY' "$log" | sed 's/^==[0-9]*== //')"
    rm -rf "$work"
  else
    echo "!! memcheck or the driver failed; valgrind log: build/valgrind/valgrind-$mode.log"
    grep -E "valgrind_driver:" "$BUILD/driver-$mode.err" || true
    grep -E -A12 "Invalid|uninitialised|definitely|indirectly|possibly|still reachable" "$log" | head -80 || true
    rm -rf "$work"
    return 1
  fi
}

source "$ROOT/tests/scripts/side_by_side.sh"
side_by_side "$BUILD/summaries" run_mode sized small
