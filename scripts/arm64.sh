#!/usr/bin/env bash
# The arm64 stage of the tests: cross-compiles the recorder and its tests for 64-bit ARM
# Linux in build-arm64/ (cmake/Arm64Toolchain.cmake) and runs the in-process tests under
# qemu's user-mode emulation, a recording from the virtual card first and on its own.
# scripts/test.sh runs it last when VR_ARM64=1. Safe to run again: it installs only
# what is missing and rebuilds only what changed. Arguments go to the last two ctest runs.
#
# Not run under emulation (the labels below):
#   e2e              start the binary as a program of the build machine and drive it at
#                    desktop speed; the in-process tests cover the same code on arm64
#   arecord          run the build machine's arecord, which cannot load the arm64 plug-in
#   heavy            ask whether the host keeps up in real time (ten formats, ten takes
#                    in a row); emulated code on two cores does not (a few gaps per run),
#                    which says nothing about the arm64 build, and what they check is not
#                    architecture-specific (the conversion runs on arm64 in unit.ChannelWriter.*)
#   long             minutes natively, many times that emulated; 64 channels for two
#                    minutes, the endurance runs (200 takes, 100 device changes) and the files
#                    at every moment of a take ask the same of the host. The monstrous
#                    settings files start the test program again (/proc/self/exe) for every
#                    start; an emulated program can start an arm64 program only where
#                    binfmt_misc hands those to qemu, a machine-wide setting this script
#                    leaves alone
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${VR_ARM64_BUILD_DIR:-$root/build-arm64}"
jobs=$(nproc 2>/dev/null || echo 2)

say() { printf '[arm64] %s\n' "$*"; }
lap_start=$SECONDS
lap() { say "$1: $((SECONDS - lap_start)) s"; lap_start=$SECONDS; }

#==============================================================================
# Set-up: what the build machine's own build and tests need (JUCE included), then the
# cross compiler, the arm64 libraries to build and run against, and qemu.
bash "$root/scripts/setup.sh" --tests --arm64
lap "set-up"

#==============================================================================
say "configuring $build"
cmake -S "$root" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/Arm64Toolchain.cmake" \
    -DCMAKE_BUILD_TYPE="${VR_BUILD_TYPE:-RelWithDebInfo}" -DVR_BUILD_TESTS=ON \
    -DJUCE_MODULES_DIR="${JUCE_MODULES_DIR:-$root/third_party/juce/usr/share/juce/modules}"
lap "configure"
say "building JUCE with $jobs jobs"
cmake --build "$build" -j "$jobs" --target vr_juce
lap "JUCE build"
say "building the recorder and its tests with $jobs jobs"
cmake --build "$build" -j "$jobs"
lap "recorder and tests build"

#==============================================================================
cd "$build"
# The proof that the arm64 build records: the arm64 test program, emulated, records the
# virtual card (the arm64 alsa-lib loading the arm64 plug-in) and every sample of every
# file must be the card's. Alone, so nothing else competes with its real-time pacing.
#
# Emulated code keeps up with the card's real-time pacing only just: on a busy machine a
# take can lose a few blocks (a gap in every file at once; the log shows it), which a
# second attempt does not. A wrong sample, channel or byte order fails every attempt.
# So under emulation, and only here, a test that fails gets another attempt (the proof
# two more); the failed attempt's output stays in the log.
proof='^unit\.Recording\.EverySampleOfEveryTickedChannelLandsInItsOwnFile$'
say "recording from the virtual card under emulation"
bash "$root/tests/with-x.sh" ctest --output-on-failure --no-tests=error --repeat until-pass:3 -R "$proof"
lap "emulated recording test"

# The tests paced by the virtual card's clock run first, among themselves: the driven tests
# run flat out, and emulated beside them they would leave the paced ones too little of the
# machine to keep up with the card.
not_emulated='^(e2e|arecord|heavy|long)$'
say "running the paced tests under emulation (labelled realtime; not labelled: $not_emulated, nor $proof)"
bash "$root/tests/with-x.sh" ctest --output-on-failure --no-tests=error --repeat until-pass:2 \
    -j "$jobs" -L '^realtime$' -LE "$not_emulated" -E "$proof" "$@"
lap "emulated paced tests"
say "running the other tests under emulation (not labelled: $not_emulated or realtime)"
bash "$root/tests/with-x.sh" ctest --output-on-failure --no-tests=error --repeat until-pass:2 \
    -j "$jobs" -LE '^(e2e|arecord|heavy|long|realtime)$' -E "$proof" "$@"
lap "emulated tests"
