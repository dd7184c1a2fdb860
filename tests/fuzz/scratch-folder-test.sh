#!/usr/bin/env bash
# A fuzz target's scratch folder is removed when the target's whole process
# group is killed with SIGKILL, as "timeout -s KILL" or a terminal's end
# kills it: its watcher must not be in that group.
#   scratch-folder-test.sh <ScratchFolderHolder program>
set -euo pipefail
holder=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"

# A group of its own (no job control here: the background child is no group
# leader, so setsid runs the program itself, whose group is its pid).
TMPDIR=$work/tmp setsid "$holder" >"$work/path" &
group=$!

# The program prints the folder once it has made it.
for _ in $(seq 1 600); do
  [ -s "$work/path" ] && break
  kill -0 "$group" 2>/dev/null || { echo "FAIL: the holder ended before making its folder"; exit 1; }
  sleep 0.1
done
folder=$(head -n 1 "$work/path")
[ -d "$folder" ] || { echo "FAIL: no scratch folder: '$folder'"; exit 1; }
: > "$folder/input"

kill -KILL -- "-$group"
wait "$group" 2>/dev/null || true

# The watcher removes it once the program is gone; a minute is far more than
# that takes on any machine.
for _ in $(seq 1 600); do
  [ -e "$folder" ] || { echo "ok: the scratch folder went with its killed process group"; exit 0; }
  sleep 0.1
done
echo "FAIL: the scratch folder $folder outlived its killed process group"
exit 1
