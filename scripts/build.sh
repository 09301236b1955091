#!/usr/bin/env bash
# Configures and builds the recorder (and its tests) in build/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${VR_BUILD_DIR:-$root/build}"
jobs=$(nproc 2>/dev/null || echo 2)

printf '[build] configuring %s\n' "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${VR_BUILD_TYPE:-RelWithDebInfo}" "$@"
printf '[build] building with %s jobs\n' "$jobs"
cmake --build "$build" -j "$jobs"
