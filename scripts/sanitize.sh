#!/usr/bin/env bash
# Builds the in-process test programs (target vr_unit_tests) with sanitizers, JUCE and the
# virtual card's plug-in included, in a folder of their own, and runs the tests labelled
# unit. A report fails its test.
#
#   bash scripts/sanitize.sh                        AddressSanitizer (leaks too) and UBSan, in build-asan/
#   VR_SANITIZE=thread bash scripts/sanitize.sh     ThreadSanitizer, in build-tsan/
#
# scripts/test.sh runs the first after the main suite. Suppressions, each with the reason
# it is not this application's fault, are in tests/sanitizers/. Arguments go to ctest
# (e.g. -R unit.Recording, or -L fast).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sanitize="${VR_SANITIZE:-address,undefined}"
jobs=$(nproc 2>/dev/null || echo 2)
suppressions="$root/tests/sanitizers"

case "$sanitize" in
    thread) build="${VR_SANITIZE_BUILD_DIR:-$root/build-tsan}" ;;
    address|undefined|address,undefined) build="${VR_SANITIZE_BUILD_DIR:-$root/build-asan}" ;;
    *) printf 'VR_SANITIZE must be address,undefined or thread, not %s\n' "$sanitize" >&2; exit 2 ;;
esac

say() { printf '[sanitize] %s\n' "$*"; }
lap_start=$SECONDS
lap() { say "$1: $((SECONDS - lap_start)) s"; lap_start=$SECONDS; }

# -O1 keeps the build short and the stacks readable; the tests need no more speed.
say "configuring $build ($sanitize)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DVR_SANITIZE="$sanitize" -DVR_BUILD_TESTS=ON \
    -DJUCE_MODULES_DIR="${JUCE_MODULES_DIR:-$root/third_party/juce/usr/share/juce/modules}"
lap "configure"
say "building the in-process tests with $jobs jobs"
cmake --build "$build" -j "$jobs" --target vr_unit_tests
lap "build"

# A single allocation over 1 GiB fails as it would under the memory limit the settings fuzz
# tests give their forked workers, which sanitizers' address-space reservations void.
cap="allocator_may_return_null=1:max_allocation_size_mb=1024"
export ASAN_OPTIONS="$cap:detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TSAN_OPTIONS="$cap:halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

# Not run here: the long tests (labelled long), whose bounds are on speed or resident memory,
# which the sanitizers change by design (code several times slower, freed memory held in
# quarantine), and the 4 GiB files (large-disk), whose stream code every recording test runs
# too. The main stage runs them all; VR_SANITIZE_ALL=1 runs them here as well.
exclude=(-LE '^(long|large-disk)$')
[ "${VR_SANITIZE_ALL:-0}" = 1 ] && exclude=()

cd "$build"
say "running the in-process tests"
bash "$root/tests/with-x.sh" ctest --output-on-failure --no-tests=error -j "$jobs" -L '^unit$' "${exclude[@]}" "$@"
lap "tests"
