#!/usr/bin/env bash
# Runs CTest in one build folder with the project's retry policy and keeps
# what it printed and its full log (the output of every attempt of every
# test, passed ones included) in a record folder, for scripts/test-summary.py.
#
#   scripts/ctest-run.sh [--no-retry] <record folder> <label> <test folder> [ctest arguments]
#
# A failing test runs once more (a test that then passes is named flaky by the
# summary; a sanitizer report of any attempt still fails the run). With
# --no-retry (ThreadSanitizer) every test runs once. Exits with CTest's status.
set -uo pipefail

retry=(--repeat until-pass:2)
if [ "${1:-}" = "--no-retry" ]; then
  retry=()
  shift
fi
if [ $# -lt 3 ]; then
  echo "usage: ctest-run.sh [--no-retry] <record folder> <label> <test folder> [ctest arguments]" >&2
  exit 2
fi
record=$1
label=$2
dir=$3
shift 3

mkdir -p "$record"
# The log of an earlier run must not pass for this one's.
rm -f "$dir"/Testing/Temporary/LastTest.log "$dir"/Testing/Temporary/LastTest_*.log
ctest --test-dir "$dir" --output-on-failure --timeout 300 "${retry[@]}" "$@" 2>&1 | tee "$record/$label.console"
status=${PIPESTATUS[0]}
log=$(ls -t "$dir"/Testing/Temporary/LastTest.log "$dir"/Testing/Temporary/LastTest_*.log 2>/dev/null | head -n 1)
if [ -n "$log" ]; then
  cp "$log" "$record/$label.log"
fi
exit "$status"
