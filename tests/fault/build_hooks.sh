#!/usr/bin/env bash
# Builds the extension with the memory fault hooks (TOLVU_FAULT_HOOKS) into
# build/faults-hooks, as the fault tests do once per session.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/faults-hooks -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE="$(command -v python3)" -DTOLVU_FAULT_HOOKS=ON -DTOLVU_BUILD_TESTS=OFF >/dev/null
cmake --build build/faults-hooks
