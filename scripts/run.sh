#!/usr/bin/env bash
# Builds the robot program in Release and runs it.
#   scripts/run.sh        starts the service stand-in on loopback and runs the
#                         session demo examples/session.cmd against it: the
#                         login, a message from Ada and the robot's reply
#                         appear as events on standard output; what the
#                         stand-in received follows on standard error
#   scripts/run.sh --call starts the media stand-in too and runs the call demo
#                         examples/call.cmd: the service rings the robot,
#                         which answers, plays a tone, records the call and
#                         reports each step as an event; the recording (a
#                         WAV file) is kept in build/recordings, or in the
#                         folder RECORDINGS_DIR names, and named at the end
#   scripts/run.sh examples/demo.cmd
#   scripts/run.sh -h     arguments, when given, go to the program instead
#                         (here: the tour of the command language, and the
#                         program's options)
# The first run builds the program (several minutes, see README.md); later
# runs rebuild only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_DIR:-build/release}
JOBS=${JOBS:-$(nproc)}
# PELLQUIST names a program built elsewhere, which is run instead of building
# one here; whoever built it installed what it needs.
program=${PELLQUIST:-$BUILD/src/pellquist}
if [ -z "${PELLQUIST:-}" ]; then
  bash scripts/install-deps.sh
  # Build output goes to standard error: standard output carries only events.
  if [ ! -x "$program" ]; then
    echo "run.sh: the first build of pellquist (Release, about 460 steps) takes about" \
      "$((11 / JOBS + 1)) minutes on $JOBS free cores (11 CPU-minutes in all; longer on a busy" \
      "machine); later runs rebuild only what changed, in seconds." >&2
  fi
  started=$SECONDS
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$BUILD" -j "$JOBS" --target pellquist >&2
  if [ $((SECONDS - started)) -ge 60 ]; then
    echo "run.sh: built in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s ($program)" >&2
  fi
fi
mode=session
if [ "${1:-}" = "--call" ]; then
  mode=call
  shift
fi
if [ "$#" -ne 0 ]; then
  exec "$program" "$@"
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
recording=
if [ "$mode" = call ]; then
  # The recording outlives the run: it goes where the user can play it.
  # The program runs in the checkout, so a relative folder is named as it is.
  recordings=${RECORDINGS_DIR:-build/recordings}
  mkdir -p "$recordings"
  recording="$recordings/call-$(date +%Y%m%d-%H%M%S).wav"
  # The media stand-in runs on the npm package ws (installed by
  # install-deps.sh), the tone is made by ffmpeg.
  [ -f libws2sip/tests/node/node_modules/ws/package.json ] || {
    echo "The media stand-in's npm package is missing: run scripts/install-deps.sh" >&2
    exit 1
  }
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
sed -e "s|\${SERVICE}|ws://127.0.0.1:$port/chat|g" -e "s|\${TONE}|$work/tone.g722|g" \
  -e "s|\${RECORDING}|$recording|g" "$session" >"$work/session.cmd"
# The log goes to standard error without the EVT lines that repeat the
# events already on standard output. The EVT lines of the command
# interpreter stay: they are the command lines (and here-documents) that
# --echo writes. A log line names its source file in 15 characters with the
# line number, so FlowProcessor.cpp shows as FlowProces... .
set +e
{ { "$program" --echo "$work/session.cmd" 2>&1 1>&3 3>&-; } |
  { sed -u -e '/^\[[^]]*\] \[[^]]*\] \[EVT\] \[FlowProces/b' \
      -e '/^\[[^]]*\] \[[^]]*\] \[EVT\] /d' >&2; }; } 3>&1
status=${PIPESTATUS[0]}
set -e
echo "What the stand-in saw (logins, messages and connection ends):" >&2
grep -E '"ev": ?"(login|message|phone_call|closed)"' "$work/service.jsonl" >&2 || true
if [ "$mode" = call ]; then
  if [ -s "$recording" ]; then
    seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$recording" 2>/dev/null || true)
    echo "The recording (${seconds:-?} s) is kept in $recording; play it with: play $recording" >&2
  else
    echo "No recording was written (expected $recording)" >&2
  fi
fi
exit "$status"
