#!/usr/bin/env bash
# Configures and builds everything (plug-in, tests, benchmarks) in ./build, Release.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build "$@"
