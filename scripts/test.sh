#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test through CTest, then builds and runs the test programs that
# use no Qt with ThreadSanitizer (scripts/test-tsan.sh). Exits non-zero on
# any failure or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${KESTRO_TEST_BUILD_DIR:-build-test}
JOBS=$(nproc)

# Line tables only (-g1): sanitizer reports keep file and line, links stay fast.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRO_SANITIZE=ON \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export QT_QPA_PLATFORM=offscreen

ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 300

# Data races and lock-order inversions of the threads of the sensor-access
# layer (its own build folder, build-tsan).
./scripts/test-tsan.sh
