#!/usr/bin/env bash
# Builds the test programs that use no Qt (the sensor-access layer's and the
# simulated sensors') with ThreadSanitizer and runs them. Any data race or
# lock-order inversion stops its program (halt_on_error) and fails the run,
# as does any failing test. Qt is not built with ThreadSanitizer here, so the
# Qt-based programs stay out.
#
# Without arguments every test runs through CTest, once: a race often does
# not repeat, so a failure is never run again. Both folders run whatever the
# first one gives, and the run ends with the account of both
# (scripts/test-summary.py); with KESTRO_TEST_RECORD set (scripts/test.sh)
# their records go there instead, for the caller's account.
#
# Arguments are handed to each test program instead, run directly, e.g. to
# repeat the threaded tests:
#   scripts/test-tsan.sh --gtest_filter='*Stream*' --gtest_repeat=20
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${KESTRO_TSAN_BUILD_DIR:-build-tsan}
JOBS=${KESTRO_TSAN_JOBS:-$(nproc)}
PROGRAMS=(test_sdk_core test_sdk_connection test_sdk_device test_sdk_private test_sdk_record test_sim)

# Optimised lightly, line tables only: short builds, reports with file and
# line; the test programs and their support are not optimised (they compile
# faster, and the threads under test run the optimised code). Only the
# programs above (and what they link) are built.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_TSAN=ON -DKESTRO_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
# One compile more than cores, as in scripts/test.sh.
cmake --build "$BUILD_DIR" -j "$((JOBS + 1))" --target "${PROGRAMS[@]}"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen
# Discovery in tests stays on the loopback interface.
export KESTRO_NETWORK_INTERFACES=lo

if [ $# -eq 0 ]; then
  record=${KESTRO_TEST_RECORD:-}
  if [ -z "$record" ]; then
    record=$(mktemp -d)
    trap 'rm -rf "$record"' EXIT
  fi
  # Every test in a process of its own, as in the main suite.
  status=0
  for dir in kestro/sdk sim; do
    ./scripts/ctest-run.sh --no-retry "$record" "tsan-${dir//\//-}" "$BUILD_DIR/tests/$dir" -j "$JOBS" || status=$?
  done
  if [ -z "${KESTRO_TEST_RECORD:-}" ]; then
    ./scripts/test-summary.py "$record" || [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
fi

# With arguments: each program runs its tests in one process, with them.
failed=()
for program in "${PROGRAMS[@]}"; do
  echo "== $program $*"
  if ! (cd "$BUILD_DIR/tests" && "./$program" --gtest_brief=1 "$@"); then
    failed+=("$program")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "ThreadSanitizer run failed: ${failed[*]}" >&2
  exit 1
fi
