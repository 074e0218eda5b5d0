#!/usr/bin/env bash
# Builds the robot program in Release and runs it.
#   scripts/run.sh        starts the service stand-in on loopback and runs the
#                         session demo examples/session.cmd against it: the
#                         login, a message from Ada and the robot's reply
#                         appear as events on standard output; what the
#                         stand-in received follows on standard error
#   scripts/run.sh --call starts the media stand-in too and runs the call demo
#                         examples/call.cmd: the service rings the robot,
#                         which answers, plays a file, records the call
#                         (a WAV file, kept in the temporary folder while it
#                         runs) and reports each step as an event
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
mode=session
if [ "${1:-}" = "--call" ]; then
  mode=call
  shift
fi
if [ "$#" -ne 0 ]; then
  exec "$BUILD/src/pellquist" "$@"
fi

# The session demo: the stand-in plays the service on a port the system
# picks; its log (JSON lines) is kept in a temporary folder.
work=$(mktemp -d)
standin=
media=
cleanup() {
  for pid in $standin $media; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
scenario=examples/standin.jsonl
session=examples/session.cmd
if [ "$mode" = call ]; then
  # The media stand-in runs on the npm package ws, the tone is made by ffmpeg.
  [ -f libws2sip/tests/node/node_modules/ws/package.json ] ||
    (cd libws2sip/tests/node && npm ci --no-audit --no-fund >&2)
  ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=16000:duration=1 -ac 1 -c:a g722 -f g722 \
    "$work/tone.g722"
  sed "s|\${TONE}|$work/tone.g722|g" examples/call-media.jsonl >"$work/media-scenario.jsonl"
  node tests/peers/media/mediapeer.js --scenario "$work/media-scenario.jsonl" >"$work/media.jsonl" </dev/null &
  media=$!
  for _ in $(seq 100); do
    grep -q '"ports"' "$work/media.jsonl" 2>/dev/null && break
    kill -0 "$media" 2>/dev/null || { echo "The media stand-in did not start" >&2; exit 1; }
    sleep 0.1
  done
  wsport=$(sed -n 's/.*"ev":"ports","ws":\([0-9]*\).*/\1/p' "$work/media.jsonl" | head -n 1)
  [ -n "$wsport" ] || { echo "The media stand-in named no port" >&2; exit 1; }
  echo "Media stand-in on 127.0.0.1:$wsport" >&2
  sed "s|\${MEDIA}|ws://127.0.0.1:$wsport/conf/|g" examples/call-standin.jsonl >"$work/standin.jsonl"
  scenario=$work/standin.jsonl
  session=examples/call.cmd
fi
/usr/bin/python3 tests/peers/service/service_peer.py --scenario "$scenario" \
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
sed -e "s|\${SERVICE}|ws://127.0.0.1:$port/chat|g" -e "s|\${TONE}|$work/tone.g722|g" -e "s|\${WORK}|$work|g" \
  "$session" >"$work/session.cmd"
status=0
"$BUILD/src/pellquist" -e "$work/session.cmd" || status=$?
echo "What the stand-in saw (logins, messages and connection ends):" >&2
grep -E '"ev": ?"(login|message|phone_call|closed)"' "$work/service.jsonl" >&2 || true
if [ "$mode" = call ]; then
  echo "The recording:" >&2
  ffprobe -v error -show_entries format=duration -of default=nw=1 "$work/call.wav" >&2 || true
fi
exit "$status"
