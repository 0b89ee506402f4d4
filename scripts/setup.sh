#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, showing what it
# installs and apt's progress. Safe to run again: when everything is already
# present it says so and installs nothing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git lld
  libboost-dev libboost-filesystem-dev libboost-locale-dev libboost-regex-dev libboost-system-dev
  libsqlite3-dev libcurl4-openssl-dev libssl-dev libfmt-dev
  libxml2-dev zlib1g-dev libavcodec-dev libavutil-dev libdrm-dev
  libgtest-dev libgmock-dev
  iproute2 util-linux
  python3-gi gir1.2-gssdp-1.6 gir1.2-gupnp-1.6 gir1.2-gupnp-av-1.0
)

# The sample main server (tools/sample_main_server) makes its library and runs
# its conversions with ffmpeg; its tests probe the output with ffprobe
packages+=(ffmpeg)

# libFuzzer targets (tests/fuzz/): clang and its fuzzer and sanitizer runtimes.
# clang 16: the targets that link the program's libraries need its
# std::source_location, and clang 14 cannot instrument coroutines for
# coverage and the undefined-behaviour checks together.
packages+=(clang-16 libclang-rt-16-dev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages are installed"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi
echo "setup: installing ${#missing[@]} packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
echo "setup: updating the package lists"
apt-get update
echo "setup: downloading and installing"
apt-get install -y --no-install-recommends "${missing[@]}"
echo "setup: done"
