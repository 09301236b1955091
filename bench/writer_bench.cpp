// The writer thread's cost per recorded second: C channels of 24-bit audio at 48 kHz queued
// a second at a time into real channel writers on real files, the time being the writer
// thread's own CPU time until it has written them out (conversion, packing, file writes).
// The files go to the folder in VR_BENCH_DIR (default: the system's temporary folder).

#include "ChannelWriter.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int rate = 48000;

double threadCpuSeconds (pthread_t thread)
{
    clockid_t clock;
    timespec t {};

    if (pthread_getcpuclockid (thread, &clock) != 0 || clock_gettime (clock, &t) != 0)
        return 0.0;

    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

void WriterPerRecordedSecond (benchmark::State& state)
{
    const auto channels = (int) state.range (0);
    const auto envDir = juce::SystemStats::getEnvironmentVariable ("VR_BENCH_DIR", {});
    const auto folder = (envDir.isNotEmpty() ? juce::File (envDir) : juce::File::getSpecialLocation (juce::File::tempDirectory))
                            .getNonexistentChildFile ("vr-writer-bench", {});
    folder.createDirectory();

    WriterThread thread ("Audio Recorder Thread");
    thread.startThread();
    DiskFailureSignal signal;
    std::vector<std::unique_ptr<ChannelWriter>> writers;

    for (int c = 0; c < channels; ++c)
        writers.push_back (createChannelWriter (folder.getChildFile ("ch" + juce::String (c) + ".wav"), rate, 24, thread, signal));

    // A second of 24-bit samples as the device layer hands them over: integers over 2^23.
    std::vector<float> second ((size_t) rate);

    for (int i = 0; i < rate; ++i)
        second[(size_t) i] = (float) (int) std::lround (8388607.0 * 0.5 * std::sin (0.01 * i)) / 8388608.0f;

    const auto* data = second.data();
    const auto writerThread = (pthread_t) thread.getThreadId();
    double cpu = 0.0;

    for (auto _ : state)
    {
        const auto before = threadCpuSeconds (writerThread);

        for (int block = 0; block < rate; block += 2048)
            for (auto& w : writers)
            {
                const auto* blockData = data + block;

                if (w == nullptr || ! w->write (&blockData, juce::jmin (2048, rate - block)))
                    state.SkipWithError ("a writer refused a block");
            }

        for (auto& w : writers)
            while (w != nullptr && w->queuedSamples() > 0)
                juce::Thread::sleep (1);

        const auto used = threadCpuSeconds (writerThread) - before;
        cpu += used;
        state.SetIterationTime (used);
    }

    state.counters["writer_cpu_per_s"] = benchmark::Counter (cpu / (double) state.iterations());
    writers.clear();
    folder.deleteRecursively();

    if (signal.anyFailure())
        state.SkipWithError ("a file failed");
}

BENCHMARK (WriterPerRecordedSecond)->ArgName ("channels")->Arg (32)->Arg (128)->Arg (512)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
