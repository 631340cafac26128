#!/usr/bin/env bash
# Installs tolvu and what the tests need, then runs every test: the C++
# suites (built with AddressSanitizer and UndefinedBehaviorSanitizer), the
# Python suite against the installed package, the same suite against an
# ASan + UBSan build, the threaded sorts under ThreadSanitizer, a bounded
# fuzzing run and a valgrind memcheck run.
set -euo pipefail
cd "$(dirname "$0")/../.."
PY=${PYTHON:-python3}

bash tests/scripts/install_deps.sh gtest clang valgrind

echo "== installing tolvu and the test dependencies"
"$PY" -m pip install -q ".[test,dask]"

echo "== C++ tests (ASan + UBSan)"
cmake -S . -B build/cpp-tests -DCMAKE_BUILD_TYPE=Debug -DTOLVU_BUILD_MODULE=OFF \
  -DTOLVU_BUILD_TESTS=ON -DTOLVU_SANITIZE=ON >/dev/null
cmake --build build/cpp-tests -j "$(nproc)"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/cpp-tests --output-on-failure -j "$(nproc)"

echo "== Python tests"
# One worker per processor this run may use (taskset, a container's share),
# not one per processor of the machine as -n auto starts.
CPUS=$("$PY" -c 'import os; print(len(os.sched_getaffinity(0)))')
(cd tests && "$PY" -m pytest -q -p no:cacheprovider -n "$CPUS" .)

echo "== Python tests against the extension built with ASan + UBSan"
bash tests/scripts/run_sanitized.sh

# The last three checks are mostly single-threaded; they run side by side
# and print their reports in order.
check() {
  case $1 in
    tsan)     echo "== worker threads under ThreadSanitizer"; bash tests/scripts/run_tsan.sh ;;
    fuzz)     echo "== fuzzing, bounded"; bash tests/fuzz/run.sh 20 ;;
    valgrind) echo "== valgrind memcheck of every road"; bash tests/scripts/run_valgrind.sh ;;
  esac
}
source tests/scripts/side_by_side.sh
side_by_side build/checks check tsan fuzz valgrind
