#!/usr/bin/env bash
# Reads what CTest printed (scripts/test.sh keeps it) and ends the run with
# a short account: the tests that failed (with the lines of their output that
# say why), and the tests that failed once and passed when run again.
#   scripts/test-summary.sh <ctest output>
set -euo pipefail
OUTPUT=$1

# Every attempt that failed: "Test  #12: Name ....***Failed" (or ***Timeout,
# ***Exception: ...); a skipped test is not one.
failed_attempts=$(grep -aoE 'Test +#[0-9]+: [^ ]+ \.+\*\*\*(Failed|Timeout|Exception)' "$OUTPUT" | awk '{print $3}' \
  | sort -u || true)
# What CTest lists after "The following tests FAILED:" ("  12 - Name (Failed)").
failed=$(awk '/^The following tests FAILED:/ {list = 1; next}
              list && /^[[:space:]]+[0-9]+ - / {print $3; next}
              {list = 0}' "$OUTPUT" | sort -u)
flaky=$(comm -23 <(printf '%s\n' "$failed_attempts" | sed '/^$/d') <(printf '%s\n' "$failed" | sed '/^$/d'))

if [ -z "$failed" ] && [ -z "$flaky" ]; then
  echo "test-summary: every test passed at its first run."
  exit 0
fi
if [ -n "$flaky" ]; then
  echo "test-summary: flaky, failed and then passed when run again:"
  printf '  %s\n' $flaky
fi
if [ -n "$failed" ]; then
  echo "test-summary: failed:"
  for name in $failed; do
    echo "  $name"
    # The first lines of its first failed attempt, without the test
    # framework's own.
    awk -v name="$name" '
      index($0, ": " name " ") && /\*\*\*/ {inside = 1; shown = 0; next}
      inside && (/^ *Start +[0-9]+:/ || /Test +#[0-9]+: /) {exit}
      inside && /^(Running main|Note: Google Test filter|\[(=+|-+| RUN +|  PASSED  |  SKIPPED |       OK )\]|\*+ (Start|Finished) testing|PASS +:|Config: Using QtTest)/ {next}
      inside && /^[[:space:]]*$/ {next}
      inside && shown < 15 {print "    " substr($0, 1, 300); shown++}' "$OUTPUT"
  done
fi
