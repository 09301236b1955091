#include "InputPlayer.h"

InputPlayer::~InputPlayer()
{
    setSource (nullptr);
}

void InputPlayer::setSource (juce::AudioSource* newSource)
{
    if (source == newSource)
        return;

    auto* oldSource = source;

    if (newSource != nullptr && blockSize > 0 && sampleRate > 0.0)
        newSource->prepareToPlay (blockSize, sampleRate);

    {
        const juce::ScopedLock sl (readLock);
        source = newSource;
    }

    if (oldSource != nullptr)
        oldSource->releaseResources();
}

void InputPlayer::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                    float* const* outputChannelData, int numOutputChannels,
                                                    int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    for (int i = 0; i < numOutputChannels; ++i)
        if (outputChannelData[i] != nullptr)
            juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);

    const juce::ScopedLock sl (readLock);

    if (source == nullptr)
        return;

    int numInputs = 0;

    for (int i = 0; i < numInputChannels; ++i)
        numInputs += inputChannelData[i] != nullptr ? 1 : 0;

    // The same shape every block: no allocation. Only a device that delivers more than it
    // announced makes this grow.
    inputs.setSize (numInputs, numSamples, false, false, true);

    for (int i = 0, j = 0; i < numInputChannels; ++i)
        if (inputChannelData[i] != nullptr)
            inputs.copyFrom (j++, 0, inputChannelData[i], numSamples);

    source->getNextAudioBlock (juce::AudioSourceChannelInfo (&inputs, 0, numSamples));
}

void InputPlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    sampleRate = device->getCurrentSampleRate();
    blockSize = device->getCurrentBufferSizeSamples();

    {
        const juce::ScopedLock sl (readLock);
        inputs.setSize (device->getActiveInputChannels().countNumberOfSetBits(), blockSize);
    }

    if (source != nullptr)
        source->prepareToPlay (blockSize, sampleRate);
}

void InputPlayer::audioDeviceStopped()
{
    if (source != nullptr)
        source->releaseResources();

    sampleRate = 0.0;
    blockSize = 0;
}
