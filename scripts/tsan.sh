#!/usr/bin/env bash
# Builds the program and every test under ThreadSanitizer and runs the suites
# whose tests run more than one thread: the foundation (the asynchronous log
# handler), the networking core (processors, timers, streams, cross-thread
# posting), the packet layer, the chat-client core and its facade against
# the service stand-in, the client model on its NET and UI threads, the
# media and gateway libraries on their loops, and the robot (its units and
# the program itself, which the robot suite starts as a child process, built
# under ThreadSanitizer too). The stand-ins' own self-tests are left out.
# Thread checks (ASSERT_ON) are compiled in, as in every test build.
#   scripts/tsan.sh                  the suites above
#   scripts/tsan.sh -R Processor     other arguments go to ctest instead
# Not part of CI: a clang build of the whole tree does not fit CI's budget on
# two cores next to the address-sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# clang: g++ 12 refuses Asio's atomic fences under -fsanitize=thread
# (-Wtsan), which clang's ThreadSanitizer accepts.
BUILD=${BUILD_DIR:-build/tsan}
JOBS=${JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSANITIZER=thread -DWARNINGS_AS_ERRORS=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan-suppressions.txt}
args=("$@")
[ ${#args[@]} -eq 0 ] && args=(-E '^(media_peer_node|ServicePeerCodec|MediaPeer|StandIn.*)$')
# Most tests wait on peers, sockets and timers rather than compute, so ctest
# runs twice as many at once as there are build jobs.
ctest --test-dir "$BUILD" --output-on-failure -j "${TEST_JOBS:-$((JOBS * 2))}" --timeout 600 "${args[@]}"
