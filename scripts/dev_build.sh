#!/usr/bin/env bash
# Development build into build/NAME: the extension and the C++ tests.
#   scripts/dev_build.sh NAME [extra cmake options...]
# Then: TOLVU_BUILD_DIR=build/NAME python3 -m pytest tests/...
#       build/NAME/tolvu_cpp_tests
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-dev}; shift || true
cmake -S . -B "build/$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE="$(command -v python3)" -DTOLVU_BUILD_TESTS=ON "$@" >/dev/null
cmake --build "build/$name"
