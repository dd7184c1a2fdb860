#!/usr/bin/env bash
# Starts the demonstration from a built program folder, without hardware:
# the simulated engine demonstration board (kestro-sim --personality engine)
# on 127.0.0.2 in the background, then KestroHost with sensor discovery kept on
# the loopback interface. When the host ends, however it ends, the simulator
# is ended by its process id. Both process ids are printed.
#
#   scripts/demo.sh [host arguments...]
#
# KESTRO_BUILD_DIR chooses the build folder (default build); the program
# folder is its bin/. Building is scripts/run.sh's part.
set -uo pipefail
cd "$(dirname "$0")/.."

BIN_DIR=${KESTRO_BUILD_DIR:-build}/bin
SIM_ADDRESS=127.0.0.2
for program in kestro-sim KestroHost; do
  if [ ! -x "$BIN_DIR/$program" ]; then
    echo "demo: $BIN_DIR/$program not found; build it first (scripts/run.sh)" >&2
    exit 1
  fi
done

sim_pid=""
host_pid=""
stop_all() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill "$host_pid" 2>/dev/null
    wait "$host_pid" 2>/dev/null
  fi
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$BIN_DIR/kestro-sim" --personality engine --bind "$SIM_ADDRESS" &
sim_pid=$!
echo "demo: simulator pid $sim_pid (engine demonstration board on $SIM_ADDRESS)"
# A simulator that cannot start (its address or ports taken) ends at once.
sleep 0.5
if ! kill -0 "$sim_pid" 2>/dev/null; then
  wait "$sim_pid"
  echo "demo: the simulator could not start (exit code $?)" >&2
  sim_pid=""
  exit 1
fi

KESTRO_NETWORK_INTERFACES=lo "$BIN_DIR/KestroHost" "$@" &
host_pid=$!
echo "demo: host pid $host_pid"
wait "$host_pid"
status=$?
host_pid=""
exit "$status"
