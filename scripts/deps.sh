#!/usr/bin/env bash
# Installs every package needed to build, run and test the project on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
pkgs=(
  build-essential cmake pkg-config
  libssl-dev libnl-3-dev libnl-route-3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  clang libclang-rt-14-dev
  iproute2 python3 jq zsh
  libcpp-httplib-dev prometheus python3-prometheus-client
  dpkg-dev file desktop-file-utils appstream groff-base man-db libxml2-utils lintian
)
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${pkgs[@]}"
