#!/usr/bin/env bash
# Installs the Debian packages Tarnwick builds, plays and tests with.
# Idempotent: packages already present are skipped, and the package index is
# refreshed only when something actually has to be installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3
  libglfw3-dev libglew-dev libenet-dev libdeflate-dev zlib1g-dev libcglm-dev libstb-dev
  liblodepng-dev libinih-dev libopenal-dev nlohmann-json3-dev libsndfile1-dev libcurl4-openssl-dev
  libgtest-dev libbenchmark-dev
  fonts-dejavu-core
  xvfb xauth libgl1-mesa-dri xdotool
)
if [ "${1:-}" = "--test" ]; then
  packages+=(clang-14 libfuzzer-14-dev libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
