#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

//==============================================================================
/**
    Plays the device into an audio source with every one of its inputs.

    It stands where a juce::AudioSourcePlayer would: juce::AudioSourcePlayer hands
    at most 128 inputs to its source and, above 32, allocates on the audio thread
    in every block. This one copies all the inputs into a buffer sized when the
    device starts, so the source sees channel i of the device as channel i of the
    buffer, and it gives the device's outputs silence.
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
    juce::CriticalSection readLock;
    juce::AudioSource* source = nullptr;
    juce::AudioBuffer<float> inputs;
    double sampleRate = 0.0;
    int blockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputPlayer)
};
