#include "Alerts.h"
#include "MainComponent.h"
#include "RecordingStream.h"
#include "core/FileSync.h"
#include "core/RecordingNames.h"
#include "core/WavRepair.h"

//==============================================================================
void MainComponent::changeFolderClicked()
{
    const auto text = folderTB.getText();
    const auto start = text.isNotEmpty() ? juce::File (text)
                                         : juce::File::getSpecialLocation (juce::File::currentApplicationFile);

    juce::FileChooser chooser ({}, start, {}, true, true, nullptr);

    if (chooser.browseForDirectory())
        folderPath = chooser.getResult().getFullPathName();

    if (folderPath.isNotEmpty())
        setFolderText (folderPath, juce::sendNotification);
}

//==============================================================================
void MainComponent::recordClicked()
{
    if (finalizing == 1)
        return;

    recordButton.setEnabled (false);
    stopButton.setEnabled (true);
    for (auto* control : { (juce::Component*) &SRcombo, (juce::Component*) &bitsCombo,
                           (juce::Component*) &deviceAsioCombo, (juce::Component*) checkALL.get() })
        control->setEnabled (false);

    bytesRecorded = 0;

    auto* device = deviceManager.getCurrentAudioDevice();

    if (device == nullptr)
        return;

    const auto folderText = juce::File::createLegalPathName (folderTB.getText());

    if (folderText.isEmpty())
        return;

    const auto name = core::effectiveRecordingName (prefixTB.getText());

    // A name restored from a hand-edited settings file could point outside the folder.
    if (! core::isSafeRecordingName (name))
    {
        showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error",
                             "The recording name \"" + name + "\" cannot be used as a folder and file name.\n"
                             "Use letters, digits, \"-\" and \"_\".");
        doStop (false);
        return;
    }

    const auto subFolder = core::recordingSubFolder (folderText, name);

    if (subFolder == juce::File() || subFolder.createDirectory().failed())
    {
        showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error", "Unable to write on disk.");
        doStop (false);
        return;
    }

    recordBits = bitsCombo.getSelectedId();
    // A busy desktop must not hold the writer off until the queues are full: see AudioThreadPriority.
    requestRealtimeScheduling ((pthread_t) writerThread.getThreadId(), AudioThreadPriority::writerPriority);
    streamWriteFailed = false;
    recordingFiles.clearQuick();
    juce::StringArray notCreated;
    bool askedAlready = false;

    for (int j = 0; j < numInputChannels; ++j)
    {
        if (selectedChannels.contains (j))
        {
            targetFile = subFolder.getChildFile (core::channelFileName (name, j));

            if (targetFile.exists() && ! askedAlready)
            {
                if (! juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon,
                                                          "File(s) already exists.", "Overwrite?",
                                                          "Yes", "No", nullptr, nullptr))
                {
                    stopButton.triggerClick();
                    return;
                }

                askedAlready = true;
            }

            // A stream on an existing file would append to it.
            targetFile.deleteFile();

            auto threaded = createChannelWriter (targetFile, device->getCurrentSampleRate(), recordBits,
                                                 writerThread, streamWriteFailed);

            if (threaded != nullptr)
                recordingFiles.add (targetFile);
            else
                notCreated.add (targetFile.getFullPathName());

            // An empty entry keeps every writer at its channel's position in selectedChannels.
            writers.add (std::move (threaded));
        }

        if (auto* box = channelBoxes[j])
            box->setEnabled (false);
    }

    diskWriteError = false;
    recordingFolder = subFolder;
    resetReliabilityWatch (*device);
    recordStartTime = juce::Time::getMillisecondCounter();
    isRecording.store (true, std::memory_order_release);

    if (! notCreated.isEmpty())
        showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Warning",
                             "These files could not be created and are not recorded:\n"
                                 + notCreated.joinIntoString ("\n"));
}

//==============================================================================
void MainComponent::doStop (bool inBackground)
{
    if (finalizeThread.joinable())
        finalizeThread.join();

    {
        const juce::ScopedLock sl (deviceLock);
        isRecording = false;
    }

    // Counted only while a take has writers: a refused start has no take to report on.
    const auto dropouts = writers.isEmpty() ? 0 : dropoutCount.exchange (0);

    if (inBackground)
    {
        finalizing = 1;
        // Over the whole component at its current size, so nothing is reachable meanwhile.
        haltOverlay->setBounds (getLocalBounds());
        haltOverlay->setVisible (true);
        finalizeThread = std::thread ([this] { CleanWriters(); });
    }
    else
    {
        CleanWriters();
    }

    recordButton.setEnabled (true);
    stopButton.setEnabled (false);
    for (auto* control : { (juce::Component*) &SRcombo, (juce::Component*) &bitsCombo,
                           (juce::Component*) &deviceAsioCombo, (juce::Component*) checkALL.get() })
        control->setEnabled (true);

    for (int i = 0; i < numInputChannels; ++i)
        if (auto* box = channelBoxes[i])
            box->setEnabled (true);

    if (dropouts > 0 && ! shuttingDown)
        showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Dropouts",
                             "This recording has " + juce::String (dropouts) + " dropout(s): "
                             "the computer did not keep up with the input device, "
                             "and the audio of those moments is missing from the files.");
}

void MainComponent::CleanWriters()
{
    finalizing = 1;
    const auto hadWriters = ! writers.isEmpty();

    while (! writers.isEmpty())
        writers.removeLast();

    writers.clear();
    writers.minimiseStorageOverheads();

    // After a failed write the writer may have counted samples that never reached the disk.
    if (streamWriteFailed)
        for (const auto& file : recordingFiles)
            core::repairWavHeader (file);

    // Closed files may still sit only in memory: a power cut after the overlay is gone must not take them.
    if (hadWriters)
        unsynced = core::syncRecording (recordingFiles, recordingFolder, syncToStorage);

    finalizing = 0;
}
