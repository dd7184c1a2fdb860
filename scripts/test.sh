#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test through CTest, then builds and runs the test programs that
# use no Qt with ThreadSanitizer (scripts/test-tsan.sh). Exits non-zero on
# any failure or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${KESTRO_TEST_BUILD_DIR:-build-test}
JOBS=$(nproc)
# One compile more than cores: a core whose compile waits for the disk (a
# link, a header read) takes the next one meanwhile.
BUILD_JOBS=$((JOBS + 1))

# Line tables only (-g1): sanitizer reports keep file and line, links stay fast.
# What CTest runs, and nothing else: the benchmarks, which no test runs, are
# built by a build with the default options (bench/README.md).
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRO_SANITIZE=ON -DKESTRO_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
# The build's own output is kept: a compiler warning fails the run (after the
# tests), without a second build. A fresh clone (CI) compiles every file, and
# ccache repeats the warnings of a file it takes from its cache.
BUILD_OUTPUT=$(mktemp)
# What the test runs print, and their full logs, for the account at the end
# (scripts/ctest-run.sh, scripts/test-summary.py).
RECORD=$(mktemp -d)
trap 'rm -rf "$BUILD_OUTPUT" "$RECORD"' EXIT
cmake --build "$BUILD_DIR" -j "$BUILD_JOBS" 2>&1 | tee "$BUILD_OUTPUT"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export QT_QPA_PLATFORM=offscreen

# A test that fails is run once more. One that then passes does not fail
# the run, but is named at the end as flaky (its first failure is printed in
# full above); one that fails twice fails the run, and so does a sanitizer
# report in the output of any attempt, a passing one included.
STATUS=0
./scripts/ctest-run.sh "$RECORD" asan "$BUILD_DIR" -j "$JOBS" || STATUS=$?

if grep -q "warning:" "$BUILD_OUTPUT"; then
  echo "test.sh: the build printed compiler warnings; the build must print none:" >&2
  grep "warning:" "$BUILD_OUTPUT" | sort -u >&2
  [ "$STATUS" -ne 0 ] || STATUS=1
fi

# Data races and lock-order inversions of the threads of the sensor-access
# layer (its own build folder, build-tsan).
KESTRO_TEST_RECORD=$RECORD ./scripts/test-tsan.sh || STATUS=$?

# The last lines name what failed, what printed a sanitizer report and what
# was flaky: whoever reads only the end of a long run still sees it.
./scripts/test-summary.py "$RECORD" || [ "$STATUS" -ne 0 ] || STATUS=1
exit "$STATUS"
