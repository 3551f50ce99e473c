#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test.
# With SANITIZE=1 it builds into build-asan/ with clang under AddressSanitizer and UBSan
# instead, the fuzz targets included (scripts/fuzz.sh runs them from there) and the
# benchmarks left out (the plain build has them; nothing runs them under the sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ "${SANITIZE:-0}" = "1" ]; then
  export BUILD_DIR=build-asan
  # A folder configured earlier with another compiler keeps it in its cache; start afresh.
  if [ -f "$BUILD_DIR/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$BUILD_DIR/CMakeCache.txt"; then
    rm -rf "$BUILD_DIR"
  fi
  CC=clang CXX=clang++ bash scripts/build.sh -DVORNA_WERROR=ON -DVORNA_SANITIZE=ON -DVORNA_FUZZ=ON \
    -DVORNA_BUILD_UI=OFF -DVORNA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  export BUILD_DIR=build
  bash scripts/build.sh -DVORNA_WERROR=ON
fi
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" --timeout 300
