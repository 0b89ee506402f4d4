#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, showing what it
# installs and apt's progress. Safe to run again: when everything is already
# present it says so and installs nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git lld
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

# The end-to-end tests' clients (tests/e2e/): Perl's Net::UPnP, VLC (its
# HTTP access, demuxers and decoders are in vlc-plugin-base) and node with npm
# for the node clients; a node that is already installed is kept.
packages+=(libnet-upnp-perl vlc-bin vlc-plugin-base)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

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
elif [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
else
  echo "setup: installing ${#missing[@]} packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  echo "setup: updating the package lists"
  apt-get update
  echo "setup: downloading and installing"
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The node clients of the end-to-end tests, at the versions of their lock
# file, in tests/e2e/node_modules; again only when the lock file changed.
e2e_dir="$(dirname "$0")/../tests/e2e"
if [ ! -f "$e2e_dir/node_modules/.package-lock.json" ] ||
   [ "$e2e_dir/package-lock.json" -nt "$e2e_dir/node_modules/.package-lock.json" ]; then
  echo "setup: installing the end-to-end tests' node clients (npm ci in tests/e2e)"
  (cd "$e2e_dir" && npm ci --no-audit --no-fund)
fi
echo "setup: done"
