#!/usr/bin/env bash
# Builds the robot program in Release and runs it.
#   scripts/run.sh                 runs the demo command file examples/demo.cmd
#   scripts/run.sh -i              arguments, when given, go to the program instead
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD=${BUILD_DIR:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
# Build output goes to standard error: standard output carries only events.
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target pellquist >&2
if [ "$#" -eq 0 ]; then
  set -- -e examples/demo.cmd
fi
exec "$BUILD/src/pellquist" "$@"
