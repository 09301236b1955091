#include "Alerts.h"
#include "MainComponent.h"
#include "WindowHints.h"
#include "core/AlsaRing.h"
#include "core/StatusText.h"

#include <unistd.h>

namespace
{
/** Counts one tick of a duty that runs every `periodMs`; true (and the count restarts) when it is due. */
bool isDue (int& ticks, int periodMs)
{
    if (ticks + 1 >= periodMs / MainComponent::timerTickMs)
    {
        ticks = 0;
        return true;
    }

    ++ticks;
    return false;
}

// Longer without a callback while this process runs, and the device counts as stopped.
// JUCE's ALSA thread waits up to 2 s for a device before it reads again.
constexpr juce::uint32 stallLimitMs = 2500;

// A tick this late means the whole process was held (stopped, swapped out, a debugger):
// the device did not get the time to deliver, so it gets a fresh window.
constexpr juce::uint32 lateTickMs = 500;
} // namespace

//==============================================================================
void MainComponent::timerCallback()
{
    dispatchHeldXEvents();

    if (isDue (meterTicks, 50))
    {
        for (int j = 0; j < numInputChannels; ++j)
        {
            const auto* cell = channelLevels[j];
            const auto level = cell != nullptr ? cell->load (std::memory_order_relaxed) : 0.0f;

            if (auto* meter = channelMeters[j])
            {
                // A meter whose picture would not change is left alone: repainting every
                // meter 20 times a second was most of the drawing of an idle window.
                const auto fraction = core::meterFraction (level, meter->minDb, meter->maxDb);
                const auto changed = meter->pictureFor (fraction) != meter->pictureFor (meter->level);
                meter->level = fraction;

                if (changed)
                    meter->repaint();
            }
        }

        // Cleared before the box, so a tick delivered while it is open shows no second one.
        if (diskWriteError.exchange (false))
        {
            juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::WarningIcon, "Disk write error",
                                               "There was an error while writing on disk.\n"
                                               "Make sure your disk is fast enough to record "
                                                   + juce::String (writers.size()) + " channels.",
                                               {}, nullptr);
            doStop (true);
        }

        // A machine that slept anyway lost that time's audio: a dropout, said with its length.
        if (isRecording)
            if (const auto slept = sleepWatch.sleptNs (readSleepClocks()); slept > 0)
            {
                sleptNs += slept;
                ++dropoutCount;
            }

        if (isRecording && inputDeviceStopped())
        {
            auto* device = deviceManager.getCurrentAudioDevice();
            const auto name = device != nullptr ? device->getName() : deviceAsioCombo.getText();
            const auto dropouts = dropoutCount.exchange (0);   // said in this box, not in a second one
            const auto slept = sleptNs.exchange (0);
            doStop (true);

            juce::String message ("The input device \"" + name + "\" stopped.\n"
                                  "Everything recorded up to that moment was saved.");

            if (dropouts > 0)
                message << "\nThe recording also has " << dropouts << " dropout(s), where the computer "
                           "did not keep up with the input device.";

            if (slept > 0)
                message << "\n" << core::sleptSentence (slept);

            showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Recording stopped", message);
        }

        if (finalizing == 0 && haltOverlay != nullptr && haltOverlay->isVisible())
        {
            haltOverlay->setVisible (false);

            // A file that did not get all its audio, or that the disk would not promise to
            // keep: the user must know before trusting the take to a power cut or an
            // unplugged drive. One box for all of them.
            if (const auto failures = takeFiles.collectFailures(); ! failures.isEmpty())
            {
                const auto box = core::describeFailures (failures, takeFiles.folder());
                showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, box.title, box.message);
            }
        }
    }

    if (isDue (diskInfoTicks, 500))
    {
        infoPanel.volumeFile = targetFile;
        infoPanel.occupiedBytes = bytesRecorded.load (std::memory_order_relaxed);
        infoPanel.sampleRateHz = (float) SRcombo.getSelectedId();
        infoPanel.bitsPerSample = bitsCombo.getSelectedId();
        infoPanel.numChannels = numSelectedChannels;

        const auto freeBytes = infoPanel.volumeFile.getBytesFreeOnVolume();
        const auto rate = core::bytesPerSecond (infoPanel.bitsPerSample, infoPanel.sampleRateHz, infoPanel.numChannels);

        infoPanel.diskSpaceLabel.setText (core::diskSpaceText (freeBytes), juce::dontSendNotification);
        infoPanel.timeRemainingLabel.setText (core::timeRemainingText (freeBytes, infoPanel.occupiedBytes, rate),
                                              juce::dontSendNotification);
        infoPanel.spaceOccupiedLabel.setText (core::spaceOccupiedText (infoPanel.occupiedBytes),
                                              juce::dontSendNotification);
    }

    if (isDue (counterTicks, 20))
    {
        if (isRecording)
            recordNowMs = juce::Time::getMillisecondCounter();

        counterText = core::counterText (recordStartTime, recordNowMs);

        if (counterText.isNotEmpty())
        {
            counter.text = counterText;
            counter.label.setText (counterText, juce::dontSendNotification);
        }
    }
}

//==============================================================================
bool MainComponent::inputDeviceStopped()
{
    const auto now = juce::Time::getMillisecondCounter();
    const auto callbacks = callbackCount.load (std::memory_order_relaxed);

    if (callbacks != watchedCallbacks || now - lastWatchMs > lateTickMs)
        lastProgressMs = now;

    watchedCallbacks = callbacks;
    lastWatchMs = now;

    // JUCE's ALSA backend reports a lost device only by no longer playing, and a device
    // that stalls without an error only by delivering nothing.
    auto* device = deviceManager.getCurrentAudioDevice();
    return device == nullptr || ! device->isPlaying() || now - lastProgressMs > stallLimitMs;
}

void MainComponent::resetReliabilityWatch (juce::AudioIODevice& device)
{
    const auto now = juce::Time::getMillisecondCounter();
    watchedCallbacks = callbackCount.load (std::memory_order_relaxed);
    lastProgressMs = lastWatchMs = now;

    // The driver's ring holds this much audio between reads. A kernel driver says what it
    // granted; for ALSA's plug-in devices JUCE's latency (the granted period times one less
    // than the granted count of periods) plus the period asked for is the best there is.
    const auto period = device.getCurrentBufferSizeSamples();
    const auto latency = device.getInputLatencyInSamples();
    const auto granted = core::grantedCaptureRing (juce::File ("/proc/asound"), (int) ::getpid());
    captureRate = device.getCurrentSampleRate();
    captureRingFrames = granted > 0 ? granted : (latency > 0 ? latency + period : 4 * period);
    captureClockEpoch.fetch_add (1, std::memory_order_release);
    dropoutCount = 0;
    sleptNs = 0;
    sleepWatch.reset();
}
