#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them in two passes, then prints
# the table of ratios (bench/README.md):
#   1. the timed pass: every benchmark with repetitions (BENCH_REPETITIONS,
#      3 at least; the console shows mean, median, spread), in random
#      interleaved order so that a change of machine load falls on ours and
#      the peers alike;
#   2. the counting pass: the benchmarks that count allocations, once more
#      with the allocation counter preloaded (the timed pass runs with the C
#      library's malloc untouched);
#   3. the table from the medians of the timed pass and the counts, printed
#      and written as JSON lines to <build>/bench-table.jsonl.
# Arguments go to the benchmark binary in the timed pass (for example
# --benchmark_filter=Json). A benchmark whose peer is missing is skipped with
# a message; the exit status is the binary's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD=${BUILD_DIR:-build/bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=ON >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target benchmarks bench_allocation_count

BIN="$BUILD/bench/benchmarks"
COUNTER="$BUILD/bench/libbench_allocation_count.so"
REPETITIONS=${BENCH_REPETITIONS:-3}
if ((REPETITIONS < 3)); then
  REPETITIONS=3
fi
TIMED="$BUILD/bench-timed.json"
COUNTED="$BUILD/bench-counted.json"
TABLE="$BUILD/bench-table.jsonl"
rm -f "$TIMED" "$COUNTED" "$TABLE"

status=0
"$BIN" --benchmark_repetitions="$REPETITIONS" --benchmark_enable_random_interleaving=true \
  --benchmark_display_aggregates_only=true \
  --benchmark_out="$TIMED" --benchmark_out_format=json "$@" || status=$?

if [[ -s "$TIMED" ]]; then
  # The benchmarks that count: their allocation counters came out as NaN.
  filter=$(python3 scripts/bench-table.py --counting-filter "$TIMED")
  if [[ -n "$filter" ]]; then
    echo
    echo "Counting allocations: $filter"
    LD_PRELOAD="$(realpath "$COUNTER")" "$BIN" --benchmark_filter="$filter" --benchmark_min_time=0.05 \
      --benchmark_out="$COUNTED" --benchmark_out_format=json >/dev/null 2>&1 || status=$?
  fi
  echo
  python3 scripts/bench-table.py "$TIMED" "$COUNTED" "$TABLE" || status=$?
else
  echo "bench.sh: the benchmarks wrote no results" >&2
fi
exit "$status"
