#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UBSan and runs every test.
#   scripts/test.sh            all tests
#   scripts/test.sh -R Buffer  extra arguments go to ctest
#   FUZZ_SECONDS=0 scripts/test.sh   skips the fuzz pass; FUZZ_SECONDS=N gives the
#   whole pass N seconds (default 120), shared evenly by the targets
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD=${BUILD_DIR:-build/test}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSANITIZER=address,undefined -DWARNINGS_AS_ERRORS=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"

# A short fuzz pass of every parser (FUZZ_SECONDS=0 skips it), before ctest so
# that ctest's summary closes the output. Its budget is for the whole pass, not
# per target, so adding targets never lengthens CI.
if [ "${FUZZ_SECONDS:-120}" != 0 ]; then
  FUZZ_TOTAL=1 bash scripts/fuzz.sh "${FUZZ_SECONDS:-120}"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Most tests wait on peers, sockets and timers rather than compute, so ctest
# runs twice as many at once as there are build jobs.
ctest --test-dir "$BUILD" --output-on-failure -j "${TEST_JOBS:-$((JOBS * 2))}" --timeout 300 "$@"
