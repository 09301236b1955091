#include "MainComponent.h"
#include "core/StatusText.h"

namespace
{
/** Counts one tick of a duty; true (and the count restarts) when the duty is due. */
bool isDue (int& ticks, int limit)
{
    if (ticks + 1 > limit)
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
    if (isDue (meterTicks, 49))
    {
        for (int j = 0; j < numInputChannels; ++j)
        {
            const auto* cell = channelLevels[j];
            const auto level = cell != nullptr ? cell->load (std::memory_order_relaxed) : 0.0f;

            if (auto* meter = channelMeters[j])
            {
                meter->level = core::meterFraction (level, meter->minDb, meter->maxDb);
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

        if (finalizing == 0 && haltOverlay != nullptr && haltOverlay->isVisible())
            haltOverlay->setVisible (false);
    }

    if (isDue (diskInfoTicks, 499))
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

    if (isDue (counterTicks, 19))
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
