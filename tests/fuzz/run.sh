#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (ASan + UBSan) into
# build/fuzz and runs each for a bounded time from its seed corpus.
#
#   tests/fuzz/run.sh [seconds per target]      (default 30)
#
# Targets: fuzz_options (option scanner and argument checks), fuzz_csv_index
# (CSV record index builder), fuzz_sort (a whole sort through tolvu_file).
# Seeds are read from tests/fuzz/corpus/<target>/, which is never written;
# what the fuzzer learns goes to build/fuzz/corpus/<target>/ and survives
# between runs on the same machine.  A crash, sanitizer report, leak or
# timeout ends the run with status 1 and leaves the reproducer in
# build/fuzz/artifacts/.  Replay one with build/fuzz/<target> "$PWD/<file>":
# the path must be absolute, as every target moves into a folder of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
SECONDS_EACH=${1:-30}
OUT=$ROOT/build/fuzz
TARGETS=(fuzz_options fuzz_csv_index fuzz_sort)

bash "$ROOT/tests/scripts/install_deps.sh" clang

echo "== building the fuzz targets into build/fuzz"
mkdir -p "$OUT/artifacts"
cmake -S . -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTOLVU_BUILD_MODULE=OFF -DTOLVU_BUILD_TESTS=OFF -DTOLVU_BUILD_FUZZ=ON >/dev/null
cmake --build "$OUT" --target "${TARGETS[@]}"

# A small quarantine: every run frees a pool region of 16 MB or more, and the
# default 256 MB quarantine would keep the process busy with page faults.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:quarantine_size_mb=16"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi

# The targets run side by side, each on one core; their reports are printed
# in the order above once all have finished.
run_target() {
  local t=$1
  echo "== $t for ${SECONDS_EACH}s"
  mkdir -p "$OUT/corpus/$t"
  # -close_fd_mask=3: the engine's messages and sorted output would flood the
  # log; libFuzzer and the sanitizers keep writing their reports.
  if ! "$OUT/$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=4096 \
      -max_len=4096 -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$OUT/artifacts/$t-" \
      "$OUT/corpus/$t" "$ROOT/tests/fuzz/corpus/$t" 2>"$OUT/$t.log"; then
    echo "!! $t found a fault; its log: build/fuzz/$t.log"
    grep -E "ERROR|runtime error|check failed|not reset|left behind|Test unit written" "$OUT/$t.log" | head -20 || true
    return 1
  fi
  grep -E "^stat::(number_of_executed_units|new_units_added)|cov: " "$OUT/$t.log" | tail -3 || true
}

source "$ROOT/tests/scripts/side_by_side.sh"
side_by_side "$OUT/summaries" run_target "${TARGETS[@]}"
