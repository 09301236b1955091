#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace core
{

//==============================================================================
/** Flushes a file's or a folder's data and metadata to stable storage (fsync).
    0, or the errno of what failed: opening it or the sync. */
int syncToStorage (const juce::File& fileOrFolder);

//==============================================================================
/** The steps of finishing a recording file that can fail. */
enum class FinishStep
{
    write,    // audio that never reached the file
    header,   // the header, or the file's end, could not be brought up to date
    close,
    sync      // the disk would not promise to keep what it took
};

/** One failure while a recording was written or finished: which file or folder, at which
    step, and the system's errno (0 when a write made no progress without one). */
struct FileFailure
{
    juce::File file;
    FinishStep step = FinishStep::write;
    int error = 0;

    bool operator== (const FileFailure& other) const
    {
        return file == other.file && step == other.step && error == other.error;
    }
};

/**
    Brings a finished recording's folder to stable storage: the folder that lists the files,
    then the folder that lists that one (it may have been made for this recording). The
    files themselves are synced through the descriptors that wrote them: Linux reports a
    writeback error once, to the descriptors open at the time, so a sync through a fresh
    one can succeed although data was lost. Returns what could not be synced, in that order.
*/
juce::Array<FileFailure> syncFolders (const juce::File& folder,
                                      const std::function<int (const juce::File&)>& sync = syncToStorage);

//==============================================================================
struct FailureBox
{
    juce::String title, message;
};

/**
    The one warning shown when a finished take has failures: the files (by name when they
    lie in `takeFolder`, else by full path), grouped by step and reason, with the system's
    reason for each. "Not safely stored" when every file was written but a sync failed.
*/
FailureBox describeFailures (const juce::Array<FileFailure>& failures, const juce::File& takeFolder);

/** The system's words for an errno; 0 is a write that made no progress. */
juce::String failureReason (int error);

/** Why the disk refused a write: a full disk, a file at its volume's size limit and an
    input/output error in words of their own, anything else in the system's. */
juce::String refusalCause (int error);

/** The box for a take that a refused write ended: the file (by name when it lies in
    `takeFolder`), the cause, and that what was recorded up to then is kept. */
FailureBox describeRefusedWrite (const FileFailure& refused, const juce::File& takeFolder);

} // namespace core
