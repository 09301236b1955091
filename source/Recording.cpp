#include "Alerts.h"
#include "MainComponent.h"
#include "RecordingStream.h"
#include "core/FileSync.h"
#include "core/RecordingNames.h"

namespace
{
/** Opens one channel's file of a take. The new file is made under a temporary name and
    takes the channel file's name only once its writer is ready, in one rename: an older
    file of that name is never written into (a new stream would append to it) and is never
    lost unless the new one stands in its place. On failure nothing is left behind and the
    result names the system's reason.
*/
juce::Result openChannelFile (const juce::File& file, double sampleRate, int bits, WriterThread& thread,
                              std::atomic<bool>& failureFlag, std::unique_ptr<ChannelWriter>& writer)
{
    juce::File temporary;

    if (auto created = core::createTemporaryFor (file, temporary); created.failed())
        return created;

    writer = createChannelWriter (temporary, sampleRate, bits, thread, failureFlag);

    auto placed = writer != nullptr ? core::replaceWithTemporary (temporary, file)
                                    : juce::Result::fail ("No WAV writer could be made for it.");

    if (placed.failed())
    {
        writer.reset();
        temporary.deleteFile();
    }

    return placed;
}
} // namespace

//==============================================================================
void MainComponent::changeFolderClicked()
{
    // A text restored from the settings may be no full path; juce::File would read it
    // against the working directory.
    const auto text = folderTB.getText();
    const auto start = juce::File::isAbsolutePath (text) ? juce::File (text)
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

    // The folder exactly as shown: every character of it is legal in a Linux name.
    const auto folderText = folderTB.getText();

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
    auto folderMade = core::checkRecordingFolder (folderText, name);

    if (folderMade.wasOk())
        folderMade = core::createFolderChain (subFolder);

    if (folderMade.failed())
    {
        // A path past the system's limit would fill the screen: its two ends name it.
        const auto shown = folderText.length() <= 200 ? folderText
                                                      : folderText.substring (0, 100) + "..." + folderText.getLastCharacters (80);
        showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error",
                             "Unable to write on disk.\n" + shown + "\n" + folderMade.getErrorMessage());
        doStop (false);
        return;
    }

    recordBits = bitsCombo.getSelectedId();
    // A busy desktop must not hold the writer off until the queues are full: see AudioThreadPriority.
    requestRealtimeScheduling ((pthread_t) writerThread.getThreadId(), AudioThreadPriority::writerPriority);
    streamWriteFailed = false;
    recordingFiles.clearQuick();
    juce::StringArray notCreated;
    bool keptAnOldFile = false;
    bool askedAlready = false;

    for (int j = 0; j < numInputChannels; ++j)
    {
        if (selectedChannels.contains (j))
        {
            targetFile = subFolder.getChildFile (core::channelFileName (name, j));
            const auto existed = targetFile.exists();

            if (existed && ! askedAlready)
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

            std::unique_ptr<ChannelWriter> threaded;
            const auto opened = openChannelFile (targetFile, device->getCurrentSampleRate(), recordBits,
                                                 writerThread, streamWriteFailed, threaded);

            if (opened.wasOk())
            {
                recordingFiles.add (targetFile);
            }
            else
            {
                notCreated.add (targetFile.getFullPathName() + ": " + opened.getErrorMessage());
                keptAnOldFile = keptAnOldFile || existed;
            }

            // An empty entry keeps every writer at its channel's position in selectedChannels.
            writers.add (std::move (threaded));
        }

        if (auto* box = channelBoxes[j])
            box->setEnabled (false);
    }

    if (! notCreated.isEmpty())
    {
        const auto message = "These files could not be created and are not recorded:\n" + notCreated.joinIntoString ("\n")
                             + (keptAnOldFile ? "\nThe older files of these names are left as they were." : "");

        // Nothing to record: the take does not start, and the controls come back.
        if (recordingFiles.isEmpty())
        {
            showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error", message);
            writers.clear();
            doStop (false);
            return;
        }

        showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Warning", message);
    }

    diskWriteError = false;
    recordingFolder = subFolder;
    captureWatch.startTake (*device);
    recordStartTime = juce::Time::getMillisecondCounter();
    isRecording.store (true, std::memory_order_release);
    sleepInhibitor.acquire();
}

//==============================================================================
void MainComponent::doStop (bool inBackground)
{
    if (finalizeThread.joinable())
        finalizeThread.join();

    bool wasRecording;

    {
        const juce::ScopedLock sl (deviceLock);
        wasRecording = isRecording.exchange (false);
    }

    sleepInhibitor.release();

    // A refused write that ended the take has its own box ("Disk write error", shown before
    // this stop or at the next tick): what it cost the files is not said a second time.
    writeFailureSaid = streamWriteFailed && ! wasRecording;

    // Counted only while a take has writers: a refused start has no take to report on.
    const auto [dropouts, slept] = writers.isEmpty() ? CaptureWatch::Losses {} : captureWatch.takeLosses();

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
                             "and the audio of those moments is missing from the files."
                             + (slept > 0 ? "\n" + core::sleptSentence (slept) : juce::String()));
}

void MainComponent::CleanWriters()
{
    finalizing = 1;
    const auto hadWriters = ! writers.isEmpty();
    juce::Array<core::FileFailure> failures;

    // Each file is completed, synced through the descriptor that wrote it and closed.
    while (! writers.isEmpty())
    {
        if (auto* writer = writers.getLast())
            failures.addArray (writer->finish());

        writers.removeLast();
    }

    writers.clear();
    writers.minimiseStorageOverheads();

    // The folders list the files: a power cut after the overlay is gone must not take them.
    if (hadWriters)
        failures.addArray (core::syncFolders (recordingFolder, syncToStorage));

    if (writeFailureSaid)
        failures.removeIf ([] (const core::FileFailure& f)
                           { return f.step == core::FinishStep::write || f.step == core::FinishStep::header; });

    // Added to, not replaced: a second stop may come before the timer has shown the first's.
    finishFailures.addArray (failures);
    finalizing = 0;
}
