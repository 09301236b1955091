#!/usr/bin/env bash
# Installs what is needed, builds the recorder with its tests and runs the whole suite.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" --tests
bash "$root/scripts/build.sh" -DVR_BUILD_TESTS=ON
printf '[test] running the test suite\n'
cd "$root/build"
# In-process tests that make windows share one virtual X server; the end-to-end
# tests start X servers of their own.
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" "$@"
