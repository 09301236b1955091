#pragma once

#include "ChannelWriter.h"
#include "WriterThread.h"
#include "core/FileSync.h"

#include <functional>

//==============================================================================
/**
    The files and the folder of a take, from Record until they are safely on disk.

    How a take's file is finished: finish(), on the finaliser thread once no block can
    reach the writers any more, finishes each channel's writer (its queue written out,
    its WAV header completed, the file synced through the descriptor that wrote it and
    closed, see ChannelWriter), then syncs the take's folder and the folder above it so
    the files' names survive a power cut, and keeps what failed for one box after the
    overlay.

    The writers themselves belong to the hub (MainComponent::writers, one entry per
    recorded channel at the channel's position in selectedChannels, which the audio
    thread writes through); this object fills that array when a take opens and empties
    it when the take finishes.

    Threads: open() runs on the message thread while no take runs; writeFailed() is the
    audio thread's; finish() runs on the finaliser thread, and collectFailures() on the
    message thread once it has returned; firstRefusal() and noteRefusalSaid() are the
    message thread's, once the audio thread has ended the take on a refused write.
*/
class TakeFiles final
{
public:
    TakeFiles (juce::OwnedArray<ChannelWriter>& writers, WriterThread& thread);

    /** What opening a take came to. */
    struct Opening
    {
        bool declined = false;            // an older file may not be replaced: nothing was made
        juce::StringArray notCreated;     // "file: reason" for each channel that has no file
        bool keptAnOldFile = false;       // one of those has an older file, left as it was
        bool anyCreated = false;          // the take has at least one file to record into
        juce::File reached;               // the last channel file it came to
    };

    /** Makes one file per channel in `folder`, named after `name` and the channel, and
        appends its writer (an empty entry where the file cannot be made, so that every
        writer stays at its channel's position). A new file is made under a hidden
        temporary name and takes its real name only once its writer is ready, in one
        rename: an older file of that name is never written into and never lost unless
        the new one stands in its place. `mayReplace` is asked once, before any file is
        made, when one of them exists already; when it says no, nothing is made. When no
        file can be made, the writers are left empty and nothing is left behind: there
        is no take.
    */
    Opening open (const juce::File& folder, const juce::String& name, double sampleRate, int bits,
                  const juce::Array<int>& channels, const std::function<bool()>& mayReplace);

    /** True once a file of the running take has refused a write (a full disk, a file at
        its volume's size limit, an I/O error) and which one is known; the audio thread
        ends the take on it. Real-time safe. */
    bool writeFailed() const noexcept   { return failureSignal.writeRefused(); }

    /** The take's first refused write: the file and the errno. Empty before writeFailed(). */
    core::FileFailure firstRefusal() const   { return failureSignal.firstRefusal(); }

    /** The first refused write has had its own box ("Disk write error"): what the end of
        the take would say again, writes refused for the same reason, is left out of
        collectFailures(). */
    void noteRefusalSaid();

    /** Finishes every file of the take, last channel first, and empties the writers; then
        flushes the take's folder to stable storage. Returns what failed; the same is kept
        for collectFailures(). */
    juce::Array<core::FileFailure> finish();

    /** What could not be finished since the last call, less what the refused write's box
        said, and forgets it: one box for all. */
    juce::Array<core::FileFailure> collectFailures();

    /** The take's sub-folder, and the files that were made in it. */
    const juce::File& folder() const noexcept                 { return recordingFolder; }
    const juce::Array<juce::File>& files() const noexcept    { return recordingFiles; }

    /** Flushes a take's folder to stable storage (0 or an errno); replaceable so tests can make the disk fail. */
    std::function<int (const juce::File&)> syncToStorage { core::syncToStorage };

private:
    juce::OwnedArray<ChannelWriter>& writers;
    WriterThread& thread;

    DiskFailureSignal failureSignal;                 // raised by the take's files
    juce::Array<juce::File> recordingFiles;
    juce::File recordingFolder;
    juce::Optional<int> refusalSaid;                 // the errno of the refused write that had its box
    juce::Array<core::FileFailure> finishFailures;   // written before the finaliser's end is published

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TakeFiles)
};
