#!/bin/sh
# Builds the recorder in release mode with the benchmarks, runs them all and prints the table.
#
#   bench/run.sh [--quick] [BUILD_DIR]      (default BUILD_DIR: /tmp/vr-bench-release)
#
# About 30 minutes (--quick: about 10), most of it recording in real time; run it on an
# otherwise quiet machine. Results: BUILD_DIR/bench-results/{micro,process}.json and table.md.
# VR_BENCH_STAGES=rounds,stop,scale picks the whole-process stages (all by default);
# VR_BENCH_CORES=0,1 the cores the scale ladder is held to ('' for all).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
build=${1:-/tmp/vr-bench-release}
results="$build/bench-results"

# RelWithDebInfo is the project's release build (-O2, NDEBUG); the debug info serves the profile.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVR_BUILD_TESTS=OFF -DVR_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target vr_window_floor vr_io_clock VorlanRecorder asound_module_pcm_vcard vcard_check >/dev/null
mkdir -p "$results"
rm -f "$results/micro.json"

if [ "$quick" = 1 ]; then
    micro_time=0.2; record=15; idle=10; stop=15; scale=15
else
    micro_time=1; record=60; idle=30; stop=60; scale=60
fi

# VR_BENCH_MICRO=0 leaves the micro benchmark out; one that does not build is said and left out.
if [ "${VR_BENCH_MICRO:-1}" = 1 ]; then
    echo "micro benchmark of the audio callback..." >&2
    if cmake --build "$build" -j2 --target vr_callback_bench >"$results/micro-build.log" 2>&1; then
        xvfb-run -a "$build/bench/vr_callback_bench" --benchmark_min_time="$micro_time" \
            --benchmark_out="$results/micro.json" --benchmark_out_format=json >&2
    else
        echo "the micro benchmark did not build (see $results/micro-build.log); going on without it" >&2
    fi
fi

echo "whole process against arecord and the floor (real time)..." >&2
# The application allows one instance per machine through a lock in /var/tmp: a private one.
VR_VCARD_PLUGIN="$build/tests/vcard/libasound_module_pcm_vcard.so" \
VR_CHECKER="$build/tests/vcard/vcard_check" \
unshare -m sh -c 'mount -t tmpfs tmpfs /var/tmp && exec python3 "$0" "$@"' \
    "$here/process_bench.py" --binary "$build/VorlanRecorder" \
    --floor-binary "$build/bench/vr_window_floor" --io-clock "$build/bench/vr_io_clock.so" \
    --record-seconds "$record" --idle-seconds "$idle" --stop-seconds "$stop" --scale-seconds "$scale" \
    --stages "${VR_BENCH_STAGES:-rounds,stop,scale}" --cores "${VR_BENCH_CORES-0,1}" --work "$results" \
    > "$results/process.json"

python3 "$here/table.py" "$results/micro.json" "$results/process.json" | tee "$results/table.md"

#==============================================================================
# Device change and start: pick-to-live and launch-to-live meters on the virtual card, the
# card's own share of each, and the longest stall of the window during a pick, beside their
# targets (bench/device_bench.py).
echo "device change and start (real binary under Xvfb)..." >&2
cmake --build "$build" -j2 --target vr_stall_probe >/dev/null
if [ "$quick" = 1 ]; then picks=4; launches=2; else picks=12; launches=6; fi
VR_BINARY="$build/VorlanRecorder" \
VR_VCARD_PLUGIN="$build/tests/vcard/libasound_module_pcm_vcard.so" \
VR_CHECKER="$build/tests/vcard/vcard_check" \
VR_STALL_PROBE="$build/bench/libvr_stall_probe.so" \
    python3 "$here/device_bench.py" --picks "$picks" --launches "$launches" \
    --json "$results/device.json" | tee "$results/device.md"
