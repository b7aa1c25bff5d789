#!/usr/bin/env bash
# Installs what is needed, builds everything in Release and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh
# The window tests need a screen: the suite runs on a virtual display of its own, and what the
# window tests see is kept in build/screenshots.
LUMIVAREX_SCREENSHOT_DIR="$PWD/build/screenshots" \
  bash scripts/with-display.sh ctest --test-dir build --output-on-failure -j "$(nproc)"
