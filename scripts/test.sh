#!/usr/bin/env bash
# Installs what is needed, builds the recorder with its tests and runs the whole suite.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" --tests
bash "$root/scripts/build.sh" -DVR_BUILD_TESTS=ON
printf '[test] running the test suite\n'
cd "$root/build"
# In-process tests that open windows share one virtual X server with a window manager
# (JUCE's message boxes need the atoms a window manager creates); the end-to-end tests
# start X servers of their own.
bash "$root/tests/with-x.sh" ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" "$@"
