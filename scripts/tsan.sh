#!/usr/bin/env bash
# Builds the networking tests under ThreadSanitizer and runs the threading
# tests (processors, timers, cross-thread posting, the session core's facade
# and its connect/close/reconnect loop against the service stand-in, the chat
# registry read and shrunk from other threads, the client model's close
# barrier over hundreds of connect/close rounds, the UI timers, the
# resolver's task cycle and the chat event tasks).
#   scripts/tsan.sh                  the threading tests above
#   scripts/tsan.sh -R Processor     other arguments go to ctest instead
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# clang: g++ 12 refuses Asio's atomic fences under -fsanitize=thread
# (-Wtsan), which clang's ThreadSanitizer accepts.
BUILD=${BUILD_DIR:-build/tsan}
JOBS=${JOBS:-$(nproc)}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSANITIZER=thread -DWARNINGS_AS_ERRORS=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target common_net_tests dvl_tests dvl_ui_tests

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
args=("$@")
[ ${#args[@]} -eq 0 ] && args=(-R '^(ProcessorTest|TimerTest|Facade|ChatRegistryThreads|CloseBarrier|UITimerTest|ResolverCycle|ChatEvents|SecondClient)\.')
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 300 "${args[@]}"
