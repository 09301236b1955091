/*
 * Keeps one audio source prepared, fed and released in step with the audio device. The start and
 * stop callbacks record the rate and block size, and setSource reads them to decide whether a new
 * source needs preparing at once. For each block the outputs are cleared first, so they stay
 * silent even without a source; then readLock is held while the source is used, which keeps
 * setSource from swapping it in mid-block.
 */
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

    // Prepared before the swap, so the audio thread cannot meet it unprepared. With no device
    // running both values are 0, and audioDeviceAboutToStart prepares it later.
    if (newSource != nullptr && blockSize > 0 && sampleRate > 0.0)
        newSource->prepareToPlay (blockSize, sampleRate);

    {
        const juce::ScopedLock sl (readLock);
        source = newSource;
    }

    // Only after the swap: taking the lock waited for any block in progress, so the callback has
    // finished with the old source.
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

    referToInputs (inputChannelData, numInputChannels, numSamples);
    source->getNextAudioBlock (juce::AudioSourceChannelInfo (&inputs, 0, numSamples));
}

void InputPlayer::referToInputs (const float* const* inputChannelData, int numInputChannels, int numSamples)
{
    // Most blocks: the same blocks as the last call, checked against the buffer itself.
    auto same = numSamples == inputs.getNumSamples();
    // Null inputs are not counted: for A, null, B the buffer must hold A as channel 0 and B as
    // channel 1, and delivered ends at 2.
    int delivered = 0;

    for (int i = 0; i < numInputChannels && same; ++i)
        if (inputChannelData[i] != nullptr)
            same = delivered < inputs.getNumChannels() && inputs.getReadPointer (delivered++) == inputChannelData[i];

    // The count catches a device that now delivers fewer: A alone matches the first channel of A,
    // B, but 1 is not 2.
    if (same && delivered == inputs.getNumChannels())
        return;

    // The reserve made at the start holds every input the device announced: no allocation
    // here unless a device delivers more than that.
    inputBlocks.clear();

    for (int i = 0; i < numInputChannels; ++i)
        if (inputChannelData[i] != nullptr)
            inputBlocks.push_back (const_cast<float*> (inputChannelData[i]));   // only read: see the class

    if (inputBlocks.empty())
        inputs.setSize (0, numSamples);
    else
        inputs.setDataToReferTo (inputBlocks.data(), (int) inputBlocks.size(), numSamples);
}

void InputPlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    sampleRate = device->getCurrentSampleRate();
    blockSize = device->getCurrentBufferSizeSamples();

    {
        const juce::ScopedLock sl (readLock);
        inputBlocks.reserve ((size_t) juce::jmax (1, device->getActiveInputChannels().countNumberOfSetBits()));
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
