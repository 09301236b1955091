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
    std::vector<std::vector<float>> in (numInputs, std::vector<float> (numSamples));
    std::vector<std::vector<float>> out (numOutputs, std::vector<float> (numSamples));

    for (int c = 0; c < numInputs; ++c)
        for (int i = 0; i < numSamples; ++i)
            in[(size_t) c][(size_t) i] = 0.25f * (float) (c + 1) - 0.001f * (float) i;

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
            ASSERT_EQ (source.seen.getSample (c, i), in[(size_t) c][(size_t) i]) << "input " << c << " sample " << i;
}
