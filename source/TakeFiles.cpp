#include "TakeFiles.h"
#include "core/RecordingNames.h"

#include <algorithm>

namespace
{
/** Opens one channel's file under a temporary name and renames it into place once its
    writer is ready. On failure nothing is left behind and the result names the system's
    reason.
*/
juce::Result openChannelFile (const juce::File& file, double sampleRate, int bits, WriterThread& thread,
                              DiskFailureSignal& failureSignal, std::unique_ptr<ChannelWriter>& writer)
{
    juce::File temporary;

    if (auto created = core::createTemporaryFor (file, temporary); created.failed())
        return created;

    writer = createChannelWriter (temporary, sampleRate, bits, thread, failureSignal);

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
TakeFiles::TakeFiles (juce::OwnedArray<ChannelWriter>& w, WriterThread& t) : writers (w), thread (t) {}

TakeFiles::Opening TakeFiles::open (const juce::File& subFolder, const juce::String& name, double sampleRate, int bits,
                                    const juce::Array<int>& channels, const std::function<bool()>& mayReplace)
{
    Opening opening;
    failureSignal.reset();
    refusalSaid.reset();
    recordingFiles.clearQuick();
    recordingFolder = juce::File();   // a declined or failed opening has no folder to finish

    const auto fileOf = [&] (int channel) { return subFolder.getChildFile (core::channelFileName (name, channel)); };

    // Asked once, before any file of the take is made, so that "No" leaves the disk as it was.
    if (std::any_of (channels.begin(), channels.end(), [&] (int channel) { return fileOf (channel).exists(); })
        && ! mayReplace())
    {
        opening.declined = true;
        return opening;
    }

    for (auto channel : channels)
    {
        const auto file = fileOf (channel);
        const auto existed = file.exists();
        opening.reached = file;

        std::unique_ptr<ChannelWriter> writer;

        if (const auto opened = openChannelFile (file, sampleRate, bits, thread, failureSignal, writer); opened.wasOk())
        {
            recordingFiles.add (file);
        }
        else
        {
            opening.notCreated.add (file.getFullPathName() + ": " + opened.getErrorMessage());
            opening.keptAnOldFile = opening.keptAnOldFile || existed;
        }

        writers.add (std::move (writer));
    }

    opening.anyCreated = ! recordingFiles.isEmpty();

    // Not one file to record into: there is no take.
    if (opening.anyCreated)
        recordingFolder = subFolder;
    else
        writers.clear();

    return opening;
}

void TakeFiles::noteRefusalSaid()
{
    if (failureSignal.writeRefused())
        refusalSaid = failureSignal.firstRefusal().error;
}

juce::Array<core::FileFailure> TakeFiles::finish()
{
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

    // Added to, not replaced: a second stop may come before the first one's box is shown.
    finishFailures.addArray (failures);
    return failures;
}

juce::Array<core::FileFailure> TakeFiles::collectFailures()
{
    auto failures = std::move (finishFailures);
    finishFailures.clear();

    // A full disk refuses every file after the first: the box has said so already.
    if (refusalSaid.hasValue())
        failures.removeIf ([said = *refusalSaid] (const core::FileFailure& f)
                           { return (f.step == core::FinishStep::write || f.step == core::FinishStep::header) && f.error == said; });

    return failures;
}
