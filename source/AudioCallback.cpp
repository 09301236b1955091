#include "MainComponent.h"
#include "core/StatusText.h"

//==============================================================================
void MainComponent::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    if (shuttingDown)
        return;

    const juce::ScopedTryLock stl (deviceLock);

    // A device set-up or a stop is running: never wait on the audio thread.
    if (! stl.isLocked())
    {
        bufferToFill.clearActiveBufferRegion();
        return;
    }

    auto& buffer = *bufferToFill.buffer;
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    if (isRecording.load (std::memory_order_acquire) && streamWriteFailed.load (std::memory_order_relaxed))
    {
        isRecording = false;
        diskWriteError = true;
    }

    auto recording = isRecording.load (std::memory_order_acquire);
    const auto bytesPerBlock = core::bytesForBlock (numSamples, recordBits.load (std::memory_order_relaxed));

    for (int j = 0; j < numChannels; ++j)
    {
        const auto* samples = buffer.getReadPointer (j);

        if (j < channelLevels.size() && j < levelFollowers.size())
            channelLevels.getUnchecked (j)->store (core::followLevel (*levelFollowers.getUnchecked (j), samples, numSamples),
                                                   std::memory_order_relaxed);

        if (! recording)
            continue;

        const auto position = selectedChannels.indexOf (j);

        if (position < 0)
            continue;

        if (auto* writer = writers[position])
        {
            // The writer copies the samples into its own queue.
            if (! writer->write (&samples, numSamples))
            {
                isRecording = false;
                diskWriteError = true;
                break;
            }

            bytesRecorded.fetch_add (bytesPerBlock, std::memory_order_relaxed);
        }
    }

    bufferToFill.clearActiveBufferRegion();
}
