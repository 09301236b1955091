#include "MainComponent.h"
#include "core/StatusText.h"

static_assert (std::atomic<double>::is_always_lock_free, "the audio thread must not lock");

//==============================================================================
void MainComponent::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    audioThreadPriority.promoteCallingThread();

    // The watchdog sees the device alive by this count; the capture clock sees the driver
    // overwrite audio nobody had read.
    callbackCount.fetch_add (1, std::memory_order_relaxed);

    if (const auto epoch = captureClockEpoch.load (std::memory_order_acquire); epoch != captureClockSeen)
    {
        captureClockSeen = epoch;
        captureClock.reset (captureRate.load (std::memory_order_relaxed),
                            captureRingFrames.load (std::memory_order_relaxed));
    }

    if (captureClock.blockArrived (juce::Time::getMillisecondCounterHiRes(), bufferToFill.numSamples)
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

    if (isRecording.load (std::memory_order_acquire) && takeFiles.writeFailed())
    {
        isRecording = false;
        diskWriteError = true;
    }

    const auto recording = isRecording.load (std::memory_order_acquire);
    const auto bytesPerBlock = core::bytesForBlock (numSamples, recordBits.load (std::memory_order_relaxed));
    const auto numMetered = juce::jmin (numChannels, channelLevels.size(), levelFollowers.size());
    const auto numSelected = recording ? selectedChannels.size() : 0;   // the boxes change it only while not recording
    int position = 0;   // selectedChannels is ascending: its entry for channel j is never before this
    juce::int64 bytesWritten = 0;   // counted once per block: an atomic add per channel costs more than its copy

    // Channels are metered a chunk at a time (the chunk's arrays are on the stack) into copies
    // of their followers, then taken over one by one as the loop below reaches them, so a
    // refused write still leaves the channels after it unmetered.
    constexpr int chunk = 128;

    for (int group = 0; group < numChannels; group += chunk)
    {
        const auto groupEnd = juce::jmin (numChannels, group + chunk);
        const auto groupMetered = juce::jlimit (0, groupEnd - group, numMetered - group);
        LevelFollower next[chunk];
        LevelFollower* followers[chunk];
        const float* samples[chunk];

        for (int k = 0; k < groupMetered; ++k)
        {
            next[k] = *levelFollowers.getUnchecked (group + k);
            followers[k] = next + k;
            samples[k] = buffer.getReadPointer (group + k);
        }

        core::followLevels (followers, samples, groupMetered, numSamples);

        for (int j = group; j < groupEnd; ++j)
        {
            if (j < numMetered)
            {
                const auto& followed = next[j - group];
                levelFollowers.getUnchecked (j)->envelope = followed.envelope;   // the coefficients are the message thread's
                channelLevels.getUnchecked (j)->store (followed.envelope, std::memory_order_relaxed);
            }

            if (! recording)
                continue;

            while (position < numSelected && selectedChannels.getUnchecked (position) < j)
                ++position;

            if (position == numSelected || selectedChannels.getUnchecked (position) != j)
                continue;

            if (auto* writer = writers[position])
            {
                const auto* channelSamples = buffer.getReadPointer (j);

                // The writer copies the samples into its own queue.
                if (! writer->write (&channelSamples, numSamples))
                {
                    bytesRecorded.fetch_add (bytesWritten, std::memory_order_relaxed);
                    isRecording = false;
                    diskWriteError = true;
                    bufferToFill.clearActiveBufferRegion();
                    return;
                }

                bytesWritten += bytesPerBlock;
            }
        }
    }

    if (bytesWritten > 0)
        bytesRecorded.fetch_add (bytesWritten, std::memory_order_relaxed);

    bufferToFill.clearActiveBufferRegion();
}
