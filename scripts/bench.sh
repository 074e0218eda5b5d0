#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; arguments go to the binary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD=${BUILD_DIR:-build/bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target benchmarks
exec "$BUILD/bench/benchmarks" "$@"
