#!/usr/bin/env bash
# Builds what running Kestro needs (optimised) and starts the demonstration
# (scripts/demo.sh): the simulated engine demonstration board, then the host.
# Only the program folder is built: the host, the plugin libraries, kestro-sim
# and its definitions; tests, fixtures, benchmarks and fuzz replays are built
# by scripts/test.sh. The program needs a display; on a headless machine run
# it under Xvfb:
#   xvfb-run -a ./scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${KESTRO_BUILD_DIR:-build}
echo "run: building the program folder $BUILD_DIR/bin (Release)"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTRO_BUILD_TESTS=OFF -DKESTRO_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" --target kestro-program -j "$(nproc)"

# The demonstration: the simulated engine on 127.0.0.2, then the host.
KESTRO_BUILD_DIR="$BUILD_DIR" exec ./scripts/demo.sh "$@"
