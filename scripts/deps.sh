#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  gettext
  libfltk1.3-dev
  xvfb xauth xdotool x11-utils imagemagick
  chromium poppler-utils
  libusb-0.1-4
  clang libfuzzer-14-dev libclang-rt-14-dev
)

bash "$(dirname "$0")/apt-install.sh" "${packages[@]}"
