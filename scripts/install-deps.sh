#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: apt-get update runs only when something is missing. While
# another package manager holds the package lock, it waits for it, at most
# INSTALL_DEPS_LOCK_WAIT seconds (default 600) for the whole run, trying again
# every INSTALL_DEPS_RETRY_SECONDS (default 5). Then it installs the npm
# package the media stand-in and the WebSocket tests run on (pinned by
# libws2sip/tests/node/package-lock.json), so that no demo needs the npm
# registry. Everything it says goes to standard error.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache mold clang libclang-rt-14-dev pkg-config
  # libraries
  # Boost: the headers and the compiled libraries the build links (thread
  # also brings system, atomic and date_time)
  libboost1.74-dev libboost-thread1.74-dev libboost-chrono1.74-dev
  libboost-program-options1.74-dev libboost-stacktrace1.74-dev
  libssl-dev openssl libsrtp2-dev libmp3lame-dev
  libspeexdsp-dev libspandsp-dev
  # batched system calls of the media legs (io_uring)
  liburing-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  unicode-data libxml2-utils jq curl python3 tzdata nginx nodejs tinyproxy
  rapidjson-dev nlohmann-json3-dev
  # RTP and SRTP peers of the media tests
  ffmpeg tshark python3-pylibsrtp python3-cryptography
  # decoders and players that read the audio files and streams the robot writes
  sox mpg123
)

# One query for all of them (one per package takes seconds); packages dpkg
# does not know are left out of its answer, which then ends with status 1.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)

missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

# npm comes with node from other sources; Debian's nodejs lacks it.
command -v npm >/dev/null || missing+=(npm)

LOCK_WAIT=${INSTALL_DEPS_LOCK_WAIT:-600}
RETRY_SECONDS=${INSTALL_DEPS_RETRY_SECONDS:-5}
# One deadline for the whole run: each apt-get waits for dpkg's lock only
# as long as is left of it.
DEADLINE=$((SECONDS + LOCK_WAIT))
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo

# apt-get with its arguments. dpkg's lock is waited for by apt itself
# (DPkg::Lock::Timeout); the package lists' lock of apt-get update is not,
# so a run that failed on a lock is tried again until the deadline.
apt_get() {
  local errors status left
  errors=$(mktemp)
  while :; do
    status=0
    left=$((DEADLINE - SECONDS))
    [ "$left" -gt 0 ] || left=0
    $SUDO apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>"$errors" >&2 || status=$?
    cat "$errors" >&2
    if [ "$status" -eq 0 ] || ! grep -q -e 'Could not get lock' -e 'Unable to lock' "$errors" ||
      [ "$SECONDS" -ge "$DEADLINE" ]; then
      rm -f "$errors"
      return "$status"
    fi
    echo "install-deps: another package manager holds the lock; trying again" >&2
    # Never sleep past the deadline.
    left=$((DEADLINE - SECONDS))
    sleep "$((RETRY_SECONDS < left ? RETRY_SECONDS : left))"
  done
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

WS_NODE_DIR=$(cd "$(dirname "$0")/.." && pwd)/libws2sip/tests/node
if [ ! -f "$WS_NODE_DIR/node_modules/ws/package.json" ]; then
  echo "install-deps: npm ci in libws2sip/tests/node" >&2
  (cd "$WS_NODE_DIR" && npm ci --no-audit --no-fund >&2)
fi
