#pragma once

// The real main component recording from a block driver: its whole recording path at
// machine speed, with no ALSA device and no real time.

#include "BlockDriver.h"
#include "TakeChecks.h"

#include <cmath>

namespace testing_support
{
/** True when every writer of the running take has room for `numSamples` more: the driver
    waits for this, so a driven take never overruns a queue. No take, or one a refused
    write is ending at this block, queues nothing. */
inline bool writersHaveRoom (MainComponent& mc, int numSamples)
{
    const juce::ScopedTryLock stl (mc.deviceLock);

    // A stop or a device set-up holds the lock: the callback would give the block up.
    if (! stl.isLocked())
        return false;

    if (! mc.isRecording || mc.takeFiles.writeFailed())
        return true;

    // A second queued leaves the recorder's queue, which holds seconds, far from full.
    const auto limit = mc.currentSampleRate.load();

    for (auto* writer : mc.writers)
        if (writer != nullptr && writer->queuedSamples() + numSamples > limit)
            return false;

    return true;
}

//==============================================================================
/** A window whose device list holds the driver's devices; it records into "takes" in the
    test's HOME, as TakeTest's does. */
class DrivenTakeTest : public TakeTest
{
protected:
    void openDrivenWindow (std::vector<BlockDriver::Device> devices)
    {
        ASSERT_NO_FATAL_FAILURE (openWindow ({}));
        driver = std::make_unique<BlockDriver> (std::move (devices));
        driver->hasRoom = [this] (int numSamples) { return writersHaveRoom (*mc, numSamples); };
        mc->deviceManager.addAudioDeviceType (driver->createDeviceType());

        // Listed again, now with the driver's devices, as at the window's start.
        mc->deviceAsioCombo.clear (juce::dontSendNotification);
        mc->getDevices();
    }

    /** Selects the driven device as a user would; false if it is not listed. */
    bool pickDriven (const juce::String& name)
    {
        const auto text = juce::String (BlockDriver::typeName) + " - " + name;

        for (int i = 0; i < mc->deviceAsioCombo.getNumItems(); ++i)
        {
            if (mc->deviceAsioCombo.getItemText (i) == text)
            {
                mc->deviceAsioCombo.setSelectedItemIndex (i, juce::sendNotificationSync);
                return mc->deviceManager.getCurrentAudioDevice() != nullptr;
            }
        }

        return false;
    }

    /** Opens the driven device at the rate, with that resolution chosen for the files. */
    void open (const juce::String& name, int rate, int bits)
    {
        ASSERT_TRUE (pickDriven (name)) << name;
        ASSERT_NO_FATAL_FAILURE (chooseRateAndBits (*mc, rate, bits));
    }

    /** One block through the device, so the meters have moved. */
    bool audioFlows()
    {
        return driver->process (1) == 1 && waitForAudio (*mc, 0);
    }

    /** Delivers at least `seconds` of audio at the running rate; the frames delivered. */
    juce::int64 deliver (double seconds)
    {
        return driver->processFrames ((juce::int64) std::ceil (seconds * driver->sampleRate()));
    }

    /** Waits until the writer thread has taken everything queued, as it has on a device by
        the time the audio came; false if it did not within the pump's time. */
    bool writersCaughtUp()
    {
        return pumpUntil ([&]
        {
            for (auto* writer : mc->writers)
                if (writer != nullptr && writer->queuedSamples() > 0)
                    return false;

            return true;
        });
    }

    /** Records `seconds` of audio and stops the way the Stop button does; the frames recorded. */
    juce::int64 record (double seconds)
    {
        if (! audioFlows())
        {
            ADD_FAILURE() << "the driven device delivers nothing";
            return 0;
        }

        mc->buttonClicked (&mc->recordButton);
        EXPECT_TRUE (mc->isRecording);
        const auto frames = deliver (seconds);
        stopAndWaitForFiles();
        return frames;
    }

    std::unique_ptr<BlockDriver> driver;
};

/** A driven device as the virtual card's of that name and channel count. */
inline BlockDriver::Device drivenCard (const juce::String& name, int channels, int sourceBits = 24)
{
    BlockDriver::Device device;
    device.name = name;
    device.numInputs = channels;
    device.sourceBits = sourceBits;
    return device;
}

} // namespace testing_support
