#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace core
{

//==============================================================================
/** Flushes a file's or a folder's data and metadata to stable storage (fsync).
    False when it cannot be opened or the system reports the sync failed. */
bool syncToStorage (const juce::File& fileOrFolder);

/**
    Brings a finished recording to stable storage: every file, then the folder that
    lists them, then the folder that lists that one (it may have been made for this
    recording). Until then a power cut can lose files the user saw being closed.
    Returns what could not be synced, in that order.
*/
juce::Array<juce::File> syncRecording (const juce::Array<juce::File>& files, const juce::File& folder,
                                       const std::function<bool (const juce::File&)>& sync = syncToStorage);

} // namespace core
