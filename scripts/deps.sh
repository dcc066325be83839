#!/usr/bin/env bash
# Installs the packages needed to build, run and test the project on Debian 12.
# Usage: scripts/deps.sh [--build]
#   --build  only what building and running the programs needs (the README's
#            first command); without it, everything the tests need as well.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
build_pkgs=(
  build-essential cmake pkg-config
  libssl-dev libnl-3-dev libnl-route-3-dev
  libcli11-dev nlohmann-json3-dev libcpp-httplib-dev
  qt6-base-dev qt6-base-dev-tools qt6-l10n-tools libgl-dev
  iproute2
)
test_pkgs=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3 jq zsh
  prometheus python3-prometheus-client
  dpkg-dev file desktop-file-utils appstream groff-base man-db libxml2-utils lintian
  ansible-core python3-venv python3-pytest python3-pytest-xdist python3-pytest-forked
  python3-pytest-mock python3-mock
  yamllint python3-pycodestyle python3-voluptuous pylint
  xvfb xauth dbus at-spi2-core python3-pyatspi imagemagick
)
pkgs=("${build_pkgs[@]}")
case "${1:-}" in
  --build) ;;
  "") pkgs+=("${test_pkgs[@]}") ;;
  *) echo "usage: $0 [--build]" >&2; exit 2 ;;
esac
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${pkgs[@]}"
