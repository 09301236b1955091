// The audio callback per block, recording and not, beside the least any recorder must do:
// copy every recorded channel's block into its writer's queue.
//
// The real MainComponent is built once with no device; each case gives it C channel
// strips with a writer per channel, as a recording of every channel would. The writers
// drop what the writer thread takes from their queues, so no disk is measured.

#include "MainComponent.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;

/** Takes samples from the writer thread, counts them and keeps nothing. */
class DiscardingWriter final : public juce::AudioFormatWriter
{
public:
    DiscardingWriter() : juce::AudioFormatWriter (nullptr, "discard", benchRate, 1, 32)
    {
        usesFloatingPointData = true;
    }

    bool write (const int**, int numSamples) override
    {
        received += numSamples;
        return true;
    }

    std::atomic<juce::int64> received { 0 };
};

MainComponent* component = nullptr;
std::vector<DiscardingWriter*> discarding;   // owned by the component's writers

/** Blocks go in much faster than real time: now and then the timing pauses until the writer
    thread has emptied the queues, which then never fill up. About 2 s of audio per round. */
class Drain
{
public:
    Drain (benchmark::State& s, int blockFrames) : state (s), frames (blockFrames),
                                                   every (juce::jmax (1, (int) (2 * benchRate) / blockFrames)) {}

    void blockQueued()
    {
        queued += frames;

        if (++sinceLast < every)
            return;

        sinceLast = 0;
        state.PauseTiming();

        for (auto* w : discarding)
            for (int ms = 0; w->received < queued && ms < 10000; ++ms)
                juce::Thread::sleep (1);

        state.ResumeTiming();
    }

private:
    benchmark::State& state;
    const int frames, every;
    juce::int64 queued = 0;
    int sinceLast = 0;
};

/** Signal the device layer hands over: a sine per channel, its own level, plus noise. */
juce::AudioBuffer<float> makeInput (int channels, int frames)
{
    juce::AudioBuffer<float> input (channels, frames);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.01f, 0.01f);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            input.setSample (c, i, 0.5f / (float) (1 + c % 7) * std::sin (0.05f * (float) (i + 31 * c)) + noise (random));

    return input;
}

/** Rebuilds the strips and the writers for C channels, every channel ticked. */
void prepare (MainComponent& mc, int channels, bool recording)
{
    const juce::ScopedLock sl (mc.deviceLock);
    mc.isRecording = false;
    mc.writers.clear();
    mc.channelLevels.clear();
    mc.levelFollowers.clear();
    mc.selectedChannels.clearQuick();
    discarding.clear();

    for (int c = 0; c < channels; ++c)
    {
        mc.channelLevels.add (new std::atomic<float> (0.0f));
        mc.levelFollowers.add (new LevelFollower (core::makeLevelFollower (benchRate)));
        mc.selectedChannels.add (c);
        discarding.push_back (new DiscardingWriter());
        mc.writers.add (new ChannelWriter (std::unique_ptr<juce::AudioFormatWriter> (discarding.back()), mc.writerThread,
                                           (int) (5 * benchRate), 0));
    }

    mc.numSelectedChannels = channels;
    mc.recordBits = 24;
    mc.bytesRecorded = 0;
    mc.diskWriteError = MainComponent::DiskWriteError::none;
    mc.isRecording = recording;
}

/** What the device layer does before every callback: the block's samples arrive. */
void refill (juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& input)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        block.copyFrom (c, 0, input, c, 0, block.getNumSamples());
}

//==============================================================================
void callback (benchmark::State& state, bool recording)
{
    const auto channels = (int) state.range (0);
    const auto frames = (int) state.range (1);
    auto& mc = *component;
    prepare (mc, channels, recording);

    const auto input = makeInput (channels, frames);
    juce::AudioBuffer<float> block (channels, frames);
    Drain drain (state, frames);

    for (auto _ : state)
    {
        refill (block, input);
        mc.getNextAudioBlock (juce::AudioSourceChannelInfo (block));
        benchmark::ClobberMemory();

        if (recording)
            drain.blockQueued();
    }

    if (recording && ! mc.isRecording)
        state.SkipWithError ("a writer refused a block: its queue was full");

    prepare (mc, 0, false);
}

void Callback_Recording (benchmark::State& state)    { callback (state, true); }
void Callback_NotRecording (benchmark::State& state) { callback (state, false); }

/** The baseline: every channel's block copied into its writer's queue, nothing else. */
void CopyToQueues (benchmark::State& state)
{
    const auto channels = (int) state.range (0);
    const auto frames = (int) state.range (1);
    auto& mc = *component;
    prepare (mc, channels, false);

    const auto input = makeInput (channels, frames);
    juce::AudioBuffer<float> block (channels, frames);
    Drain drain (state, frames);
    bool refused = false;

    for (auto _ : state)
    {
        refill (block, input);

        for (int c = 0; c < channels; ++c)
        {
            const auto* samples = block.getReadPointer (c);
            refused |= ! mc.writers.getUnchecked (c)->write (&samples, frames);
        }

        benchmark::ClobberMemory();
        drain.blockQueued();
    }

    if (refused)
        state.SkipWithError ("a writer refused a block: its queue was full");

    prepare (mc, 0, false);
}

/** The device layer's part, measured alone so that it can be taken out of the others. */
void RefillOnly (benchmark::State& state)
{
    const auto channels = (int) state.range (0);
    const auto frames = (int) state.range (1);
    const auto input = makeInput (channels, frames);
    juce::AudioBuffer<float> block (channels, frames);

    for (auto _ : state)
    {
        refill (block, input);
        benchmark::ClobberMemory();
    }

}

void sizes (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "channels", "frames" });

    for (const int channels : { 2, 32, 128 })
        for (const int frames : { 64, 512 })
            b->Args ({ channels, frames });
}

BENCHMARK (RefillOnly)->Apply (sizes);
BENCHMARK (CopyToQueues)->Apply (sizes);
BENCHMARK (Callback_NotRecording)->Apply (sizes);
BENCHMARK (Callback_Recording)->Apply (sizes);
} // namespace

int main (int argc, char** argv)
{
    // Nothing of the user's: the component reads its settings from this HOME.
    const auto home = juce::File::createTempFile ("vr-bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    benchmark::Initialize (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        auto mc = std::make_unique<MainComponent>();
        mc->stopTimer();       // no message loop runs here; the timer would only queue up
        mc->shutdownAudio();   // nothing but the benchmark calls the callback
        component = mc.get();

        // The callback puts its thread under real-time scheduling on its first call; every
        // case, the baseline too, then runs under the same scheduling as the audio thread.
        {
            prepare (*mc, 1, false);
            juce::AudioBuffer<float> block (1, 64);
            mc->getNextAudioBlock (juce::AudioSourceChannelInfo (block));
        }

        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();

        component = nullptr;
        mc.reset();
        juce::DeletedAtShutdown::deleteAll();
    }

    home.deleteRecursively();
    return result;
}
