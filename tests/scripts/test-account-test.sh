#!/usr/bin/env bash
# The account of a test run: the fixture tests (account-fixture/) run through
# the same scripts as the project's test run (scripts/ctest-run.sh, then
# scripts/test-summary.py), and each form of failure must be named as below.
# What the fixtures print stays in files: their sanitizer reports must not
# show up in this test's own output.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# run <name> <expected CTest status> <expected summary status> <ctest-run.sh options> -- <ctest arguments>
# with the expected account on standard input.
run() {
  local name=$1 want_ctest=$2 want_summary=$3
  shift 3
  local options=()
  while [ "$1" != "--" ]; do options+=("$1"); shift; done
  shift
  local dir=$work/$name
  mkdir -p "$dir/state"
  cmake -S "$here/account-fixture" -B "$dir/build" -DFIXTURE_STATE="$dir/state" >"$dir/cmake.txt" 2>&1 \
    || { echo "FAIL $name: the fixture project does not configure"; cat "$dir/cmake.txt"; failures=$((failures + 1)); return; }
  local ctest_status=0 summary_status=0
  "$scripts/ctest-run.sh" "${options[@]}" "$dir/record" fixture "$dir/build" -j 8 "$@" >"$dir/ctest.txt" 2>&1 \
    || ctest_status=$?
  "$scripts/test-summary.py" "$dir/record" >"$dir/account.txt" 2>&1 || summary_status=$?
  cat >"$dir/expected.txt"
  if ! diff -u "$dir/expected.txt" "$dir/account.txt" >"$dir/diff.txt"; then
    echo "FAIL $name: the account differs from the expected one (- expected, + printed):"
    # Spelled apart: the fixtures' reports are not this test's own.
    sed -e 's/Sanitizer/-Sanitizer-/g' -e 's/runtime error/runtime-error/g' "$dir/diff.txt"
    failures=$((failures + 1))
  fi
  if [ $((ctest_status != 0)) -ne "$want_ctest" ] || [ "$summary_status" -ne "$want_summary" ]; then
    echo "FAIL $name: CTest exit status $ctest_status (expected $([ "$want_ctest" = 1 ] && echo non-zero || echo 0))," \
         "summary exit status $summary_status (expected $want_summary)"
    failures=$((failures + 1))
  fi
  [ "$failures" -ne 0 ] || echo "ok $name"
}

# Every form, each failing test run once more.
run every-form 1 1 -- <<'ACCOUNT'
test-summary: failed:
  fail_twice [fixture]: Failed, Failed
    expected 4, got 5
  killed [fixture]: Subprocess killed, Subprocess killed
  not_run [fixture]: Not Run
  time_out [fixture]: Timeout, Timeout
    waiting for an answer that never comes
test-summary: a sanitizer report, which fails the run although the test passed:
  asan_report_exit_0 [fixture]: Passed
    child: ==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010
    child: READ of size 4 at 0x602000000010 thread T0
  leak_report_once [fixture]: Failed, Passed
    ==4243==ERROR: LeakSanitizer: detected memory leaks
    Direct leak of 16 byte(s) in 1 object(s) allocated from:
  tsan_report_once [fixture]: Failed, Passed
    WARNING: ThreadSanitizer: data race (pid=4244)
      Write of size 4 at 0x7b0400000000 by thread T1:
  ubsan_report_exit_0 [fixture]: Passed
    kestro/sdk/core/KsThing.cpp:12:7: runtime error: signed integer overflow: 2147483647 + 1 cannot be represented in type 'int'
test-summary: flaky, failed and then passed when run again:
  abort_once [fixture]: Subprocess aborted, Passed
  crash_once [fixture]: SegFault, Passed
  fail_once [fixture]: Failed, Passed
test-summary: 4 passed, 8 failed, 1 skipped
ACCOUNT

# CTest itself reports success here: only the report of the first attempt
# fails the run.
run report-then-pass 0 1 -- -R '^(pass|tsan_report_once)$' <<'ACCOUNT'
test-summary: a sanitizer report, which fails the run although the test passed:
  tsan_report_once [fixture]: Failed, Passed
    WARNING: ThreadSanitizer: data race (pid=4244)
      Write of size 4 at 0x7b0400000000 by thread T1:
test-summary: 1 passed, 1 failed, 0 skipped
ACCOUNT

# Without retries (ThreadSanitizer) a first failure is final.
run no-retry 1 1 --no-retry -- -R '^(pass|fail_once|abort_once)$' <<'ACCOUNT'
test-summary: failed:
  abort_once [fixture]: Subprocess aborted
    terminate called after throwing an instance of 'std::runtime_error'
  fail_once [fixture]: Failed
    expected 2, got 3
test-summary: 1 passed, 2 failed, 0 skipped
ACCOUNT

# A clean run.
run all-pass 0 0 -- -R '^(pass|skip)$' <<'ACCOUNT'
test-summary: every test passed at its first run.
test-summary: 1 passed, 0 failed, 1 skipped
ACCOUNT

exit $((failures != 0))
