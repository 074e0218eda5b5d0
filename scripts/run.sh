#!/usr/bin/env bash
# Builds the robot program in Release and runs it.
#   scripts/run.sh        starts the service stand-in on loopback and runs the
#                         session demo examples/session.cmd against it: the
#                         login, a message from Ada and the robot's reply
#                         appear as events on standard output; what the
#                         stand-in received follows on standard error
#   scripts/run.sh -e examples/demo.cmd
#                         arguments, when given, go to the program instead
#                         (here: the tour of the command language)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD=${BUILD_DIR:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
# Build output goes to standard error: standard output carries only events.
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target pellquist >&2
if [ "$#" -ne 0 ]; then
  exec "$BUILD/src/pellquist" "$@"
fi

# The session demo: the stand-in plays the service on a port the system
# picks; its log (JSON lines) is kept in a temporary folder.
work=$(mktemp -d)
standin=
cleanup() {
  if [ -n "$standin" ]; then
    kill "$standin" 2>/dev/null || true
    wait "$standin" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
/usr/bin/python3 tests/peers/service/service_peer.py --scenario examples/standin.jsonl \
  --ready-file "$work/ready" >"$work/service.jsonl" </dev/null &
standin=$!
for _ in $(seq 100); do
  [ -s "$work/ready" ] && break
  kill -0 "$standin" 2>/dev/null || { echo "The service stand-in did not start" >&2; exit 1; }
  sleep 0.1
done
port=$(sed -n 's/.*"port": *\([0-9]*\).*/\1/p' "$work/ready")
[ -n "$port" ] || { echo "The service stand-in named no port" >&2; exit 1; }
echo "Service stand-in on 127.0.0.1:$port" >&2
sed "s|\${SERVICE}|ws://127.0.0.1:$port/chat|g" examples/session.cmd >"$work/session.cmd"
status=0
"$BUILD/src/pellquist" -e "$work/session.cmd" || status=$?
echo "What the stand-in saw (logins, messages and connection ends):" >&2
grep -E '"ev": ?"(login|message|closed)"' "$work/service.jsonl" >&2 || true
exit "$status"
