#!/usr/bin/env bash
# Builds the extension with AddressSanitizer and UndefinedBehaviorSanitizer
# into build/asan and runs the whole Python suite against it, with the
# sanitizer runtimes preloaded into every interpreter the tests start.
#
#   tests/run_sanitized.sh [pytest arguments...]   (default: the whole suite
#                                                   but the Dask tests)
#
# A sanitizer finding fails the run twice over: the engine process ends with
# exit status 86 (ASan, LeakSanitizer) or 87 (UBSan), which no test accepts as
# a result, and ASan's reports are also kept in build/asan/sanitizer-logs,
# which must stay empty.  Leak checking stays on: the interpreter's own
# allocations at exit are suppressed by tests/lsan_python.supp, the engine's
# are not.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# The real interpreter, not a shell shim in front of it: the shim would run
# under the sanitizers too.
PY=$("${PYTHON:-python3}" -c 'import sys; print(sys.executable)')
BUILD=$ROOT/build/asan
LOGS=$BUILD/sanitizer-logs

echo "== test dependencies"
"$PY" -m pip install -q pytest hypothesis pytest-xdist 2>/dev/null ||
  "$PY" -m pip install -q pytest hypothesis

echo "== building the extension with ASan + UBSan into build/asan"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE="$PY" -DTOLVU_SANITIZE=ON -DTOLVU_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD"

runtime() {
  local lib
  lib=$(gcc -print-file-name="$1")
  if [ ! -f "$lib" ]; then
    echo "the sanitizer runtime $1 was not found (gcc -print-file-name=$1)" >&2
    exit 1
  fi
  echo "$lib"
}
ASAN_LIB=$(runtime libasan.so)
UBSAN_LIB=$(runtime libubsan.so)

rm -rf "$LOGS"
mkdir -p "$LOGS"

# Build tools that a test starts (the fault tests compile a preload shim and
# a hooks build) run without the sanitizer runtimes: a wrapper first on PATH
# drops them and runs the real tool.
TOOLS=$BUILD/unsanitized-tools
rm -rf "$TOOLS"
mkdir -p "$TOOLS"
for tool in gcc cc g++ c++ cmake ninja make git; do
  real=$(command -v "$tool" || true)
  [ -n "$real" ] || continue
  printf '#!/bin/sh\nunset LD_PRELOAD ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS\nexec "%s" "$@"\n' "$real" >"$TOOLS/$tool"
  chmod +x "$TOOLS/$tool"
done
export PATH="$TOOLS:$PATH"

# allocator_may_return_null: a test that limits the address space expects the
# engine to see a failed malloc and fall back, not ASan to abort the process.
# malloc_context_size=2: a leak is attributed to the function that called
# malloc, which is what tests/lsan_python.supp matches (rerun with a larger
# value to see the whole allocation stack of a report).
export ASAN_OPTIONS="detect_leaks=1:malloc_context_size=2:allocator_may_return_null=1:exitcode=86:log_path=$LOGS/asan"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan_python.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87"
if command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi
export TOLVU_BUILD_DIR=$BUILD
# The plain run searches the model properties in full; here, where every
# engine run is several times slower, half the examples keep the run short.
export TOLVU_PROPS_SCALE=${TOLVU_PROPS_SCALE:-0.5}

# The Dask tests (and the README's Dask example) start a cluster of worker
# interpreters, which would run under the preloaded runtimes too; the engine
# calls they make are the ones the rest of the suite covers.
if [ $# -eq 0 ]; then
  set -- tests --ignore=tests/test_dask.py -k "not dask"
fi

# One worker per processor this run may use, not per processor of the
# machine as -n auto would start.
parallel=()
if "$PY" -c 'import xdist' 2>/dev/null; then
  parallel=(-n "$("$PY" -c 'import os; print(len(os.sched_getaffinity(0)))')" --dist worksteal)
fi

echo "== Python tests against build/asan"
set +e
# The runtimes go only into the test process; its children inherit them.
LD_PRELOAD="$ASAN_LIB:$UBSAN_LIB${LD_PRELOAD:+:$LD_PRELOAD}" \
  "$PY" -m pytest -q -rfE -p no:cacheprovider "${parallel[@]}" "$@"
rc=$?
set -e

if [ -n "$(ls -A "$LOGS")" ]; then
  echo "== sanitizer reports (build/asan/sanitizer-logs)"
  for f in "$LOGS"/*; do
    echo "---- $f"
    head -60 "$f"
  done
  exit 1
fi
exit $rc
