#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is
# missing. Uses sudo when not run as root.
set -euo pipefail
# clang and its compiler-rt build the fuzz targets (tools/fuzz.sh): without
# libclang-rt-14-dev clang cannot link libFuzzer or the sanitizers. openbox
# and x11-utils (xprop) give the window tests a window manager on Xvfb;
# clang-format checks the layout of the sources.
packages=(g++ cmake make pkg-config libgtest-dev libsodium-dev libbenchmark-dev qt6-base-dev xvfb xauth clang
  libclang-rt-14-dev clang-format openbox x11-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
