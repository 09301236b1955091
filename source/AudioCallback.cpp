#include "MainComponent.h"
#include "core/StatusText.h"

static_assert (std::atomic<double>::is_always_lock_free, "the audio thread must not lock");

//==============================================================================
void MainComponent::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    audioThreadPriority.promoteCallingThread();

    // The watchdog sees the device alive by this count; a wait longer than the device's
    // ring buffer means the driver overwrote audio nobody had read.
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto previous = lastCallbackMs.exchange (now, std::memory_order_relaxed);
    callbackCount.fetch_add (1, std::memory_order_relaxed);

    if (previous > 0.0 && now - previous > dropoutGapMs.load (std::memory_order_relaxed)
        && isRecording.load (std::memory_order_relaxed))
        dropoutCount.fetch_add (1, std::memory_order_relaxed);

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
