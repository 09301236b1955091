#include "MainComponent.h"
#include "core/StatusText.h"

namespace
{
// Channels are metered this many at a time, their arrays on the stack.
constexpr int meterChunk = 128;
} // namespace

/** Where the queueing of one block to the writers stands. */
struct MainComponent::BlockQueue
{
    int numSelected = 0;         // the boxes change selectedChannels only while not recording
    int position = 0;            // selectedChannels is ascending: its entry for channel j is never before this
    juce::int64 bytesPerBlock = 0;
    juce::int64 bytesWritten = 0;   // counted once per block: an atomic add per channel costs more than its copy
};

//==============================================================================
void MainComponent::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    audioThreadPriority.promoteCallingThread();
    captureWatch.blockArrived (bufferToFill.numSamples, isRecording.load (std::memory_order_relaxed));

    if (shuttingDown)
        return;

    const juce::ScopedTryLock stl (deviceLock);

    // A device set-up or a stop is running: never wait on the audio thread.
    if (stl.isLocked())
    {
        endTakeOnRefusedStream();
        meterAndQueue (*bufferToFill.buffer);
    }

    // The buffer is the input player's copy of the inputs, never played: the player clears
    // the device's outputs itself, so clearing this as well would only cost a pass over the block.
}

//==============================================================================
void MainComponent::endTakeOnRefusedStream()
{
    if (isRecording.load (std::memory_order_acquire) && takeFiles.writeFailed())
    {
        isRecording = false;
        diskWriteError = DiskWriteError::writeRefused;
    }
}

void MainComponent::meterAndQueue (const juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    const auto recording = isRecording.load (std::memory_order_acquire);
    const auto numMetered = juce::jmin (numChannels, channelLevels.size(), levelFollowers.size());

    BlockQueue queue;
    queue.numSelected = recording ? selectedChannels.size() : 0;
    queue.bytesPerBlock = core::bytesForBlock (numSamples, recordBits.load (std::memory_order_relaxed));

    // Channels are metered a chunk at a time into copies of their followers, then taken over
    // one by one as the loop below reaches them, so a refused write still leaves the
    // channels after it unmetered.
    for (int group = 0; group < numChannels; group += meterChunk)
    {
        const auto groupEnd = juce::jmin (numChannels, group + meterChunk);
        LevelFollower next[meterChunk];
        followChunk (buffer, group, juce::jlimit (0, groupEnd - group, numMetered - group), next);

        for (int j = group; j < groupEnd; ++j)
        {
            if (j < numMetered)
                publishLevel (j, next[j - group]);

            if (recording && ! queueToWriter (buffer, j, queue))
            {
                bytesRecorded.fetch_add (queue.bytesWritten, std::memory_order_relaxed);
                isRecording = false;
                diskWriteError = DiskWriteError::queueFull;
                return;
            }
        }
    }

    if (queue.bytesWritten > 0)
        bytesRecorded.fetch_add (queue.bytesWritten, std::memory_order_relaxed);
}

void MainComponent::followChunk (const juce::AudioBuffer<float>& buffer, int first, int count, LevelFollower* next)
{
    LevelFollower* followers[meterChunk];
    const float* samples[meterChunk];

    for (int k = 0; k < count; ++k)
    {
        next[k] = *levelFollowers.getUnchecked (first + k);
        followers[k] = next + k;
        samples[k] = buffer.getReadPointer (first + k);
    }

    core::followLevels (followers, samples, count, buffer.getNumSamples());
}

void MainComponent::publishLevel (int channel, const LevelFollower& followed)
{
    levelFollowers.getUnchecked (channel)->envelope = followed.envelope;   // the coefficients are the message thread's
    channelLevels.getUnchecked (channel)->store (followed.envelope, std::memory_order_relaxed);
}

bool MainComponent::queueToWriter (const juce::AudioBuffer<float>& buffer, int channel, BlockQueue& queue)
{
    while (queue.position < queue.numSelected && selectedChannels.getUnchecked (queue.position) < channel)
        ++queue.position;

    if (queue.position == queue.numSelected || selectedChannels.getUnchecked (queue.position) != channel)
        return true;

    if (auto* writer = writers[queue.position])
    {
        const auto* channelSamples = buffer.getReadPointer (channel);

        // The writer copies the samples into its own queue.
        if (! writer->write (&channelSamples, buffer.getNumSamples()))
            return false;

        queue.bytesWritten += queue.bytesPerBlock;
    }

    return true;
}
