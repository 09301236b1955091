#include "InputPlayer.h"

#include <gtest/gtest.h>

namespace
{
/** Notes what it was handed and then writes over its buffer, as a source that plays would. */
class LoudSource final : public juce::AudioSource
{
public:
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        seen.makeCopyOf (*info.buffer);

        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (info.buffer->getWritePointer (c), 0.9f, info.buffer->getNumSamples());
    }

    juce::AudioBuffer<float> seen;
};
} // namespace

TEST (InputPlayer, TheDevicesOutputsAreSilentWhateverTheSourceDoes)
{
    // The recorder's callback leaves its block as it came, so nothing but the player stands
    // between the inputs and any output the device has: the outputs must come out silent,
    // with a source or none, and the source must see every input unchanged.
    constexpr int numSamples = 64, numInputs = 3, numOutputs = 2;
    const auto valueOf = [] (int c, int i) { return 0.25f * (float) (c + 1) - 0.001f * (float) i; };
    std::vector<std::vector<float>> in (numInputs, std::vector<float> (numSamples));
    std::vector<std::vector<float>> out (numOutputs, std::vector<float> (numSamples));

    for (int c = 0; c < numInputs; ++c)
        for (int i = 0; i < numSamples; ++i)
            in[(size_t) c][(size_t) i] = valueOf (c, i);

    const float* inputs[] = { in[0].data(), nullptr, in[1].data(), in[2].data() };   // one input switched off
    float* outputs[] = { out[0].data(), out[1].data() };

    LoudSource source;

    for (const bool withSource : { false, true })
    {
        SCOPED_TRACE (withSource ? "with a source" : "without a source");
        InputPlayer player;
        player.setSource (withSource ? &source : nullptr);

        for (auto& o : out)
            std::fill (o.begin(), o.end(), 0.7f);

        player.audioDeviceIOCallbackWithContext (inputs, 4, outputs, numOutputs, numSamples, {});

        for (int c = 0; c < numOutputs; ++c)
            for (int i = 0; i < numSamples; ++i)
                ASSERT_EQ (out[(size_t) c][(size_t) i], 0.0f) << "output " << c << " sample " << i;

        player.setSource (nullptr);
    }

    ASSERT_EQ (source.seen.getNumChannels(), numInputs);
    ASSERT_EQ (source.seen.getNumSamples(), numSamples);

    for (int c = 0; c < numInputs; ++c)
        for (int i = 0; i < numSamples; ++i)
            ASSERT_EQ (source.seen.getSample (c, i), valueOf (c, i)) << "input " << c << " sample " << i;
}

TEST (InputPlayer, TheSourceReadsTheBlocksOfThisCallWhateverTheLastOneHanded)
{
    // The source's buffer refers to the device's blocks and is rebuilt only when they
    // change: a call that hands other blocks, another count or another size must never
    // leave the source reading the last call's.
    struct Call { const char* what; int numChannels, numSamples, pool; bool secondOff; };
    const Call calls[] = {
        { "first",                          3, 64, 0, false },
        { "the same blocks again",          3, 64, 0, false },
        { "other blocks, same shape",       3, 64, 1, false },
        { "one switched off",               3, 64, 1, true },
        { "shorter",                        3, 17, 1, false },
        { "more than the preallocated 32", 40, 64, 0, false },
        { "those again",                   40, 64, 0, false },
        { "other ones of them",            40, 64, 1, false },
        { "none",                           0, 64, 0, false },
        { "back to a few",                  2, 64, 1, false },
    };

    // Two pools of blocks; each sample tells its pool, channel and index.
    constexpr int maxChannels = 40, maxSamples = 64;
    const auto valueOf = [] (int pool, int channel, int i) { return (float) (pool * 10000 + channel * 100 + i) / 20000.0f; };
    std::vector<float> pools[2];

    LoudSource source;   // writes over what it was handed: the pools are filled afresh for each call
    InputPlayer player;
    player.setSource (&source);

    for (const auto& call : calls)
    {
        SCOPED_TRACE (call.what);

        for (int p = 0; p < 2; ++p)
        {
            pools[p].resize ((size_t) (maxChannels * maxSamples));

            for (int c = 0; c < maxChannels; ++c)
                for (int i = 0; i < maxSamples; ++i)
                    pools[p][(size_t) (c * maxSamples + i)] = valueOf (p, c, i);
        }

        std::vector<const float*> inputs;
        std::vector<int> delivered;   // the device channels handed, in order

        for (int c = 0; c < call.numChannels; ++c)
        {
            const auto off = call.secondOff && c == 1;
            inputs.push_back (off ? nullptr : pools[call.pool].data() + c * maxSamples);

            if (! off)
                delivered.push_back (c);
        }

        player.audioDeviceIOCallbackWithContext (inputs.data(), (int) inputs.size(), nullptr, 0, call.numSamples, {});

        ASSERT_EQ (source.seen.getNumChannels(), (int) delivered.size());
        ASSERT_EQ (source.seen.getNumSamples(), call.numSamples);

        for (size_t j = 0; j < delivered.size(); ++j)
            for (int i = 0; i < call.numSamples; ++i)
                ASSERT_EQ (source.seen.getSample ((int) j, i), valueOf (call.pool, delivered[j], i))
                    << "channel " << j << " sample " << i;
    }

    player.setSource (nullptr);
}
