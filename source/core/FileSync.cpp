/*
 * Syncs a finished recording's folders and turns disk errors into the text of a warning box.
 * Failures travel as records of file, step and errno, and become words only when a box is built:
 * one function words the single refused write that ended a take, the other groups a whole list. In
 * a sync result 0 means success, while in a failure record it means a write that made no progress.
 */
#include "FileSync.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace core
{

int syncToStorage (const juce::File& fileOrFolder)
{
    // fsync works through a read-only descriptor on Linux, and that is the only way to open a folder.
    const auto fd = ::open (fileOrFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return errno;

    int result;

    // A signal can interrupt fsync, so EINTR is tried again; any other error ends the loop.
    while ((result = ::fsync (fd)) != 0 && errno == EINTR) {}

    // Read before close(), which may overwrite errno.
    const auto error = result == 0 ? 0 : errno;
    ::close (fd);
    return error;
}

juce::Array<FileFailure> syncFolders (const juce::File& folder, const std::function<int (const juce::File&)>& sync)
{
    juce::Array<FileFailure> failed;

    // An empty File means there is no take folder, so there is nothing to sync and no failure to
    // report.
    if (folder == juce::File())
        return failed;

    // The parent is synced even when the folder itself failed, so one call can return two
    // failures.
    for (const auto& dir : { folder, folder.getParentDirectory() })
        if (const auto error = sync (dir))
            failed.add ({ dir, FinishStep::sync, error });

    return failed;
}

//==============================================================================
juce::String failureReason (int error)
{
    // strerror's buffer is shared: only the message thread describes failures.
    return error == 0 ? juce::String ("the system wrote nothing") : juce::String (std::strerror (error));
}

juce::String refusalCause (int error)
{
    // An error of 0 matches no case and gets its wording from failureReason().
    switch (error)
    {
        case ENOSPC: return "the disk is full";
        case EFBIG:  return "the file reached the largest size its volume allows (FAT32 volumes stop at 4 GiB)";
        case EIO:    return "the disk reported an input/output error";
        default:     return failureReason (error);
    }
}

FailureBox describeRefusedWrite (const FileFailure& refused, const juce::File& takeFolder)
{
    const auto& file = refused.file;
    // A failure that names no file is told as one of the whole recording.
    const auto name = file == juce::File()                        ? juce::String ("the recording")
                    : file.getParentDirectory() == takeFolder     ? file.getFileName()
                                                                  : file.getFullPathName();
    const auto where = takeFolder == juce::File() ? juce::String() : " in " + takeFolder.getFullPathName();

    return { "Disk write error",
             "Writing " + name + " failed: " + refusalCause (refused.error) + ".\n"
                 "The recording was stopped; what was recorded up to that point is kept" + where + "." };
}

FailureBox describeFailures (const juce::Array<FileFailure>& failures, const juce::File& takeFolder)
{
    struct Step { FinishStep step; const char* what; };
    // The order of this table is the order of the lines in the message, whatever order the
    // failures came in.
    constexpr Step steps[] = { { FinishStep::write,  "some audio could not be written" },
                               { FinishStep::header, "the header could not be written" },
                               { FinishStep::close,  "closing the file failed" },
                               { FinishStep::sync,   "flushing to the disk failed" } };

    juce::StringArray lines;

    for (const auto& step : steps)
    {
        // The distinct errnos of this step, in order of first appearance: each becomes one line.
        juce::Array<int> errors;

        for (const auto& f : failures)
            if (f.step == step.step)
                errors.addIfNotAlreadyThere (f.error);

        for (const auto error : errors)
        {
            juce::StringArray names;

            // Two files in the take folder, a.wav and b.wav, that both fail to sync with EIO share
            // one line starting "a.wav, b.wav: flushing to the disk failed". A file listed twice
            // for the same step and error is named once.
            for (const auto& f : failures)
                if (f.step == step.step && f.error == error)
                    names.addIfNotAlreadyThere (f.file.getParentDirectory() == takeFolder ? f.file.getFileName()
                                                                                          : f.file.getFullPathName());

            // Natural order puts "track 2" before "track 10".
            names.sortNatural();
            lines.add (names.joinIntoString (", ") + ": " + step.what + " (" + failureReason (error) + ").");
        }
    }

    // One failure at any other step is enough for the "Recording incomplete" box. An empty list
    // counts as all written, so a caller must have at least one failure to describe.
    const auto allWritten = std::all_of (failures.begin(), failures.end(),
                                         [] (const FileFailure& f) { return f.step == FinishStep::sync; });
    const auto where = takeFolder == juce::File() ? juce::String (":") : ", in " + takeFolder.getFullPathName() + ":";

    if (allWritten)
        return { "Not safely stored",
                 "The disk reported an error while storing the recording for good" + where + "\n"
                     + lines.joinIntoString ("\n") + "\n"
                     "Copy the recording to another disk before relying on it." };

    return { "Recording incomplete",
             "The disk reported an error while the recording was being finished" + where + "\n"
                 + lines.joinIntoString ("\n") + "\n"
                 "The files hold the audio that reached the disk, and their headers claim no more.\n"
                 "Copy the recording to another disk before relying on it." };
}

} // namespace core
