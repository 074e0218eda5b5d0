#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each
# for the given number of seconds (default 30), seeded from fuzz/corpus/<name>.
#   scripts/fuzz.sh [seconds] [target...]
# With FUZZ_TOTAL=1 the seconds are the budget of the whole pass, shared evenly
# by the targets (at least 5 s each).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

SECONDS_EACH=${1:-30}
shift || true
BUILD=${BUILD_DIR:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF -DBUILD_FUZZERS=ON -DSANITIZER=address,undefined \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do [ -e "$f" ] && targets+=("$(basename "$f" .cpp)"); done
fi
# Only the targets and the libraries they link: the program and the other
# libraries are not needed here.
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"
if [ "${FUZZ_TOTAL:-0}" = 1 ]; then
  SECONDS_EACH=$(( SECONDS_EACH / ${#targets[@]} ))
  [ "$SECONDS_EACH" -lt 5 ] && SECONDS_EACH=5
fi
# Targets whose inputs have a natural size: longer ones teach nothing.
declare -A MAX_LEN=([fuzz_rtp]=1500) # a datagram
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  work="$BUILD/corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  echo "== $t for ${SECONDS_EACH}s"
  limits=()
  [ -n "${MAX_LEN[$t]:-}" ] && limits+=(-max_len="${MAX_LEN[$t]}")
  "$BUILD/fuzz/$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 "${limits[@]}" \
    -print_final_stats=0 "$work" "${seeds[@]}" 2>"$BUILD/$t.log" \
    || { tail -50 "$BUILD/$t.log"; echo "fuzz: $t failed"; exit 1; }
  grep -E '^Done|#[0-9]+.*DONE' "$BUILD/$t.log" | tail -1 || true
done
