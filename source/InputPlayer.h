#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

//==============================================================================
/**
    Plays the device into an audio source with every one of its inputs.

    It stands where a juce::AudioSourcePlayer would: juce::AudioSourcePlayer hands
    at most 128 inputs to its source and, above 32, allocates on the audio thread
    in every block. This one hands the source a buffer that refers to the device's
    own input blocks, the switched-off ones left out, so the source sees the i-th
    delivered input as channel i of the buffer without a copy; and it gives the
    device's outputs silence.

    The source must only read the buffer: it is the device's input. The buffer's
    channel list is built again only when the device hands other blocks or another
    block size than the last time (which allocates above 32 channels); JUCE's devices
    hand the same blocks at the same size from one start to the next.
*/
class InputPlayer final : public juce::AudioIODeviceCallback
{
public:
    InputPlayer() = default;
    ~InputPlayer() override;

    /** The source prepared at the running device's rate, or nullptr; the old one is released. */
    void setSource (juce::AudioSource* newSource);

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

private:
    /** Points `inputs` at the device's delivered input blocks. */
    void referToInputs (const float* const* inputChannelData, int numInputChannels, int numSamples);

    juce::CriticalSection readLock;
    juce::AudioSource* source = nullptr;
    juce::AudioBuffer<float> inputs;
    std::vector<float*> inputBlocks;   // the delivered blocks, gathered when they change
    double sampleRate = 0.0;
    int blockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputPlayer)
};
