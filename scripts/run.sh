#!/usr/bin/env bash
# Builds the program in Release and runs it; arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD=${BUILD_DIR:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target logdemo
exec "$BUILD/demo/logdemo" "$@"
