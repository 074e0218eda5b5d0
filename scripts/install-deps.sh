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
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  unicode-data libxml2-utils jq curl python3 tzdata nginx nodejs tinyproxy
  ffmpeg sox
  rapidjson-dev nlohmann-json3-dev
  # RTP and SRTP peers of the media tests
  ffmpeg tshark python3-pylibsrtp python3-cryptography
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
