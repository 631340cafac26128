#!/usr/bin/env bash
# Installs the Debian packages the test scripts need, once, in one place:
#   tests/scripts/install_deps.sh [gtest] [clang] [valgrind]    (default: all three)
# A package already present is left alone.  Without root or apt-get it says
# what to install and fails.
set -euo pipefail
want=("$@")
[ ${#want[@]} -gt 0 ] || want=(gtest clang valgrind)

missing=()
for w in "${want[@]}"; do
  case $w in
    gtest)    [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev) ;;
    clang)    command -v clang++ >/dev/null || missing+=(clang) ;;
    valgrind) command -v valgrind >/dev/null || missing+=(valgrind) ;;
    *) echo "install_deps.sh: unknown package kind '$w'" >&2; exit 2 ;;
  esac
done
[ ${#missing[@]} -gt 0 ] || exit 0

if command -v apt-get >/dev/null && [ "$(id -u)" = 0 ]; then
  echo "== installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "missing: ${missing[*]} (install with: apt-get install ${missing[*]})" >&2
  exit 1
fi
