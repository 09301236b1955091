#!/usr/bin/env bash
# Installs what is needed, builds the recorder with its tests and runs the whole suite.
# With VR_ARM64=1 it then also cross-builds for arm64 and runs the tests under emulation
# (scripts/arm64.sh, in build-arm64/).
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

# The in-process tests once more under AddressSanitizer and UBSan, in build-asan/.
printf '[test] sanitizer stage: address,undefined\n'
VR_SANITIZE=address,undefined bash "$root/scripts/sanitize.sh"

if [ "${VR_ARM64:-0}" = 1 ]; then
    printf '[test] arm64 stage (VR_ARM64=1)\n'
    bash "$root/scripts/arm64.sh"
fi
