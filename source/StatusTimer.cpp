#include "Alerts.h"
#include "MainComponent.h"
#include "core/StatusText.h"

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
} // namespace

//==============================================================================
void MainComponent::timerCallback()
{
    if (isDue (meterTicks, 50))
    {
        updateMeters();
        reportWriteError();
        watchTheDevice();
        reportFinishedTake();
    }

    if (isDue (diskInfoTicks, 500))
        updateDiskFigures();

    if (isDue (counterTicks, 20))
        updateCounter();
}

//==============================================================================
void MainComponent::updateMeters()
{
    // Only the segments whose pixels change are repainted, none when the picture stays, and
    // all of them as one area of the channel container: most of an idle window's drawing
    // would otherwise be meters repainted to the same picture, and each separate area is a
    // separate pass through the component tree and a separate copy to the X server.
    juce::Rectangle<int> changed;

    for (int j = 0; j < numInputChannels; ++j)
    {
        const auto* cell = channelLevels[j];
        const auto level = cell != nullptr ? cell->load (std::memory_order_relaxed) : 0.0f;

        if (auto* meter = channelMeters[j])
        {
            const auto area = meter->takeLevel (core::meterFraction (level, meter->minDb, meter->maxDb));
            changed = changed.getUnion (area);   // an empty side leaves the other as it is
        }
    }

    if (! changed.isEmpty())
        channelContainer.repaint (changed);
}

void MainComponent::reportWriteError()
{
    // Cleared before the box, so a tick delivered while it is open shows no second one.
    const auto error = diskWriteError.exchange (DiskWriteError::none);

    if (error == DiskWriteError::none)
        return;

    core::FailureBox box;

    if (error == DiskWriteError::writeRefused)
    {
        // Noted before the box: a take stopped already may have its files' box come while this one is open.
        takeFiles.noteRefusalSaid();
        box = core::describeRefusedWrite (takeFiles.firstRefusal(), takeFiles.folder());
    }
    else
    {
        // A queue the disk did not empty in time; the count is of the channels that have a file.
        box = { "Disk write error", "There was an error while writing on disk.\n"
                                    "Make sure your disk is fast enough to record "
                                        + juce::String (takeFiles.files().size()) + " channels." };
    }

    juce::AlertWindow::showMessageBox (juce::MessageBoxIconType::WarningIcon, box.title, box.message, {}, nullptr);
    doStop (true);
}

void MainComponent::watchTheDevice()
{
    if (isRecording)
        captureWatch.lookForSleep();

    if (! isRecording || ! captureWatch.deviceStopped (deviceManager.getCurrentAudioDevice()))
        return;

    auto* device = deviceManager.getCurrentAudioDevice();
    const auto name = device != nullptr ? device->getName() : deviceAsioCombo.getText();
    const auto [dropouts, slept] = captureWatch.takeLosses();   // said in this box, not in a second one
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

void MainComponent::reportFinishedTake()
{
    if (finalizing != 0 || haltOverlay == nullptr || ! haltOverlay->isVisible())
        return;

    haltOverlay->setVisible (false);

    // A file that did not get all its audio, or that the disk would not promise to keep:
    // the user must know before trusting the take to a power cut or an unplugged drive.
    // One box for all of them.
    if (const auto failures = takeFiles.collectFailures(); ! failures.isEmpty())
    {
        const auto box = core::describeFailures (failures, takeFiles.folder());
        showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, box.title, box.message);
    }
}

void MainComponent::updateDiskFigures()
{
    infoPanel.volumeFile = targetFile;
    infoPanel.occupiedBytes = bytesRecorded.load (std::memory_order_relaxed);
    infoPanel.sampleRateHz = (float) SRcombo.getSelectedId();
    infoPanel.bitsPerSample = bitsCombo.getSelectedId();
    infoPanel.numChannels = numSelectedChannels;

    const auto freeBytes = infoPanel.volumeFile.getBytesFreeOnVolume();
    const auto rate = core::bytesPerSecond (infoPanel.bitsPerSample, infoPanel.sampleRateHz, infoPanel.numChannels);

    infoPanel.diskSpaceLabel.setText (core::diskSpaceText (freeBytes), juce::dontSendNotification);
    infoPanel.timeRemainingLabel.setText (core::timeRemainingText (freeBytes, rate), juce::dontSendNotification);
    infoPanel.spaceOccupiedLabel.setText (core::spaceOccupiedText (infoPanel.occupiedBytes),
                                          juce::dontSendNotification);
}

void MainComponent::updateCounter()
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
