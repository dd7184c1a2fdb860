#!/usr/bin/env bash
# Builds Kestro (release with debug information) and starts the host program.
# The program needs a display; on a headless machine run it under Xvfb:
#   xvfb-run -a ./scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${KESTRO_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"

if [ -x "$BUILD_DIR/bin/KestroHost" ]; then
  exec "$BUILD_DIR/bin/KestroHost" "$@"
fi
echo "run: the host program is not part of the build yet; the libraries and tests were built in $BUILD_DIR"
