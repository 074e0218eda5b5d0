#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: apt-get update runs only when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache mold clang libclang-rt-14-dev pkg-config
  # libraries
  libboost1.74-all-dev libssl-dev openssl libsrtp2-dev libmp3lame-dev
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

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
