#!/usr/bin/env bash
# Configures and builds the recorder (and its tests) in build/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${VR_BUILD_DIR:-$root/build}"
jobs=$(nproc 2>/dev/null || echo 2)

printf '[build] configuring %s\n' "$build"
# JUCE_MODULES_DIR: a JUCE 8 copy of the user's own (scripts/fetch-juce.sh checks it); else the fetched one.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${VR_BUILD_TYPE:-RelWithDebInfo}" \
    -DJUCE_MODULES_DIR="${JUCE_MODULES_DIR:-$root/third_party/juce/usr/share/juce/modules}" "$@"
printf '[build] building with %s jobs\n' "$jobs"
cmake --build "$build" -j "$jobs"
