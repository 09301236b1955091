#include "Alerts.h"
#include "MainComponent.h"
#include "core/QueueMemory.h"
#include "core/RecordingNames.h"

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
    // The files of the previous take are still being finished.
    if (finalizing == 1)
        return;

    setRecordingControlsEnabled (false);
    bytesRecorded = 0;

    auto* device = deviceManager.getCurrentAudioDevice();
    // The folder exactly as shown: every character of it is legal in a Linux name.
    const auto folderText = folderTB.getText();
    const auto name = core::effectiveRecordingName (prefixTB.getText());

    // What needs no disk is checked before anything is made on it.
    if (const auto refusal = startRefusal (device, folderText, name); refusal.isNotEmpty())
    {
        refuseStart (refusal);
        return;
    }

    recordBits = bitsCombo.getSelectedId();
    juce::Array<juce::File> madeFolders;

    if (! recordingFolderMade (folderText, name, madeFolders))
        return;

    if (! takeFilesMade (core::recordingSubFolder (folderText, name), name, *device, madeFolders))
        return;

    startTake (*device);
}

void MainComponent::setRecordingControlsEnabled (bool enabled)
{
    recordButton.setEnabled (enabled);
    stopButton.setEnabled (! enabled);

    for (auto* control : { (juce::Component*) &SRcombo, (juce::Component*) &bitsCombo,
                           (juce::Component*) &deviceAsioCombo, (juce::Component*) checkALL.get() })
        control->setEnabled (enabled);
}

void MainComponent::setChannelBoxesEnabled (bool enabled)
{
    for (int i = 0; i < numInputChannels; ++i)
        if (auto* box = channelBoxes[i])
            box->setEnabled (enabled);
}

juce::String MainComponent::startRefusal (juce::AudioIODevice* device, const juce::String& folderText,
                                          const juce::String& name) const
{
    if (device == nullptr)
        return "No input device is open: choose one in the device list.";

    // A settings file may restore an empty folder text.
    if (folderText.isEmpty())
        return "No folder is chosen for the recording: choose one with \"Change folder\".";

    // A name restored from a hand-edited settings file could point outside the folder.
    if (! core::isSafeRecordingName (name))
        return "The recording name \"" + name + "\" cannot be used as a folder and file name.\n"
               "Use letters, digits, \"-\" and \"_\".";

    // The settings may restore a resolution the list does not have.
    if (const auto bits = bitsCombo.getSelectedId(); bits != 16 && bits != 24)
        return "Files can be recorded in 16 or 24 bit only: choose one of them under \"Resolution\".";

    if (selectedChannels.isEmpty())
        return "No channel is ticked: tick the channels to record.";

    // Each ticked channel's queue holds seconds of audio: at hundreds of channels and high
    // rates that is gigabytes, which the system may not have.
    const auto rate = device->getCurrentSampleRate();
    const auto needed = core::takeQueueBytes (selectedChannels.size(), rate);

    if (const auto usable = core::usableBytes (core::readMemoryRoom()); needed > usable)
        return "Recording " + juce::String (selectedChannels.size()) + " channel(s) at " + juce::String (juce::roundToInt (rate))
               + " Hz needs " + core::memoryText (needed) + " of memory for its buffers, and only "
               + core::memoryText (usable) + " can be had now: tick fewer channels or choose a lower sample rate.";

    return {};
}

void MainComponent::refuseStart (const juce::String& message)
{
    showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error", message);
    doStop (false);
}

bool MainComponent::recordingFolderMade (const juce::String& folderText, const juce::String& name,
                                         juce::Array<juce::File>& madeFolders)
{
    auto folderMade = core::checkRecordingFolder (folderText, name);

    if (folderMade.wasOk())
        folderMade = core::createFolderChain (core::recordingSubFolder (folderText, name), &madeFolders);

    if (folderMade.failed())
    {
        // A path past the system's limit would fill the screen: its two ends name it.
        const auto shown = folderText.length() <= 200 ? folderText
                                                      : folderText.substring (0, 100) + "..." + folderText.getLastCharacters (80);
        refuseStart ("Unable to write on disk.\n" + shown + "\n" + folderMade.getErrorMessage());
        return false;
    }

    return true;
}

bool MainComponent::takeFilesMade (const juce::File& subFolder, const juce::String& name, juce::AudioIODevice& device,
                                   const juce::Array<juce::File>& madeFolders)
{
    // A busy desktop must not hold the writer off until the queues are full: see AudioThreadPriority.
    audioThreadPriority.promoteWriter ((pthread_t) writerThread.getThreadId(), writerThread.kernelThreadId());

    const auto opening = takeFiles.open (subFolder, name, device.getCurrentSampleRate(), recordBits, selectedChannels, []
    {
        return juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon,
                                                   "File(s) already exists.", "Overwrite?",
                                                   "Yes", "No", nullptr, nullptr);
    });

    if (opening.reached != juce::File())
        targetFile = opening.reached;

    setChannelBoxesEnabled (false);

    // Nothing was made; the Stop click that follows gives the controls back.
    if (opening.declined)
    {
        stopButton.triggerClick();
        return false;
    }

    if (! opening.notCreated.isEmpty())
    {
        const auto message = "These files could not be created and are not recorded:\n" + opening.notCreated.joinIntoString ("\n")
                             + (opening.keptAnOldFile ? "\nThe older files of these names are left as they were." : "");

        // Nothing to record: the take does not start, and what this click made goes again.
        if (! opening.anyCreated)
        {
            core::removeEmptyFolders (madeFolders);
            refuseStart (message);
            return false;
        }

        showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Warning", message);
    }

    return true;
}

void MainComponent::startTake (juce::AudioIODevice& device)
{
    diskWriteError = DiskWriteError::none;
    captureWatch.startTake (device);
    recordStartTime = juce::Time::getMillisecondCounter();
    isRecording.store (true, std::memory_order_release);
    sleepInhibitor.acquire();
}

//==============================================================================
void MainComponent::doStop (bool inBackground)
{
    const auto lost = stopTake();
    finishTake (inBackground);
    setRecordingControlsEnabled (true);
    setChannelBoxesEnabled (true);
    // A control disabled while focused hands its focus to a sibling, behind the overlay.
    haltOverlay->holdFocus();
    reportDropouts (lost);
}

void MainComponent::finishTakeNow()
{
    const juce::ScopedLock sl (deviceLock);
    shuttingDown = true;
    stopTake();
    finishTake (false);
}

CaptureWatch::Losses MainComponent::stopTake()
{
    // A finalisation still running is waited for: its files are finished first.
    if (finalizeThread.joinable())
        finalizeThread.join();

    // Under the lock the audio callback holds for a whole block: from here on no block reaches a writer.
    {
        const juce::ScopedLock sl (deviceLock);
        isRecording = false;
    }

    sleepInhibitor.release();

    // Counted only while a take has writers: a refused start has no take to report on.
    return writers.isEmpty() ? CaptureWatch::Losses {} : captureWatch.takeLosses();
}

void MainComponent::finishTake (bool inBackground)
{
    if (inBackground)
    {
        // Raised before the overlay shows, so the status timer cannot hide it before the finishing has begun.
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
}

void MainComponent::reportDropouts (const CaptureWatch::Losses& lost)
{
    if (lost.dropouts <= 0 || shuttingDown)
        return;

    showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Dropouts",
                         "This recording has " + juce::String (lost.dropouts) + " dropout(s): "
                         "the computer did not keep up with the input device, "
                         "and the audio of those moments is missing from the files."
                         + (lost.sleptNs > 0 ? "\n" + core::sleptSentence (lost.sleptNs) : juce::String()));
}

void MainComponent::CleanWriters()
{
    finalizing = 1;
    takeFiles.finish();   // what failed waits in takeFiles for the status timer's box
    finalizing = 0;
}
