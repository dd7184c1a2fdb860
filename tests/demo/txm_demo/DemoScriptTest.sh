#!/usr/bin/env bash
# Runs scripts/demo.sh from a built folder under Xvfb, ends the host by the
# process id the script prints and checks that the script ended the
# simulator too. Arguments: the source folder and the build folder.
set -uo pipefail
source_dir=$1
build_dir=$2

if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run not found: demo script test skipped"
  exit 77
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
KESTRO_BUILD_DIR=$build_dir xvfb-run -a "$source_dir/scripts/demo.sh" >"$out" 2>&1 &
script_pid=$!

fail() {
  echo "FAIL: $*"
  cat "$out"
  [ -n "${sim:-}" ] && kill "$sim" 2>/dev/null
  [ -n "${host:-}" ] && kill "$host" 2>/dev/null
  exit 1
}

# The script prints both process ids once both programs run (or ends early).
for _ in $(seq 1 600); do
  grep -q '^demo: host pid' "$out" && break
  kill -0 "$script_pid" 2>/dev/null || break
  sleep 0.1
done
sim=$(sed -n 's/^demo: simulator pid \([0-9][0-9]*\).*/\1/p' "$out")
host=$(sed -n 's/^demo: host pid \([0-9][0-9]*\).*/\1/p' "$out")
[ -n "$sim" ] || fail "no simulator pid printed"
[ -n "$host" ] || fail "no host pid printed"
kill -0 "$sim" 2>/dev/null || fail "the simulator is not running"
kill -0 "$host" 2>/dev/null || fail "the host is not running"
grep -q 'engine sensor on 127.0.0.2' "$out" || fail "the simulator is not on 127.0.0.2"

kill "$host"
wait "$script_pid"
if kill -0 "$sim" 2>/dev/null; then
  fail "the simulator $sim still runs after the host ended"
fi
echo "PASS: host $host ended, simulator $sim ended with it"
