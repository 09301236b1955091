#pragma once

#include <juce_core/juce_core.h>

namespace core
{

//==============================================================================
/** How long each channel's queue holds: the writer thread may fall this far behind. */
constexpr int queueSeconds = 5;

/** Memory a take needs besides its queues, per channel: the file's stream buffer and writer. */
constexpr juce::int64 perChannelExtraBytes = 64 * 1024;

/** The memory a take's queues need: `queueSeconds` of floats per channel at the rate, and
    each channel's extras. */
juce::int64 takeQueueBytes (int numChannels, double sampleRate);

/** What bounds the memory this process can still get. -1: no such bound. */
struct MemoryRoom
{
    juce::int64 systemAvailable = -1;     // MemAvailable of /proc/meminfo
    juce::int64 addressSpaceLimit = -1;   // RLIMIT_AS (soft)
    juce::int64 addressSpaceUsed = 0;     // VmSize: what counts against it
    juce::int64 dataLimit = -1;           // RLIMIT_DATA (soft)
    juce::int64 dataUsed = 0;             // VmData: what counts against it
};

/** The memory a take may claim: the least room left under any bound, less a margin for the
    rest of the process (a quarter of that room, and never less than 64 MiB); 0 when there
    is no more. A room with no bound at all is taken as unlimited. */
juce::int64 usableBytes (const MemoryRoom&);

/** A figure of /proc/meminfo or /proc/self/status ("MemAvailable:", "VmSize:", given in
    kB there), in bytes; -1 when the text does not have it. */
juce::int64 procFigureBytes (const juce::String& procText, const juce::String& key);

/** The figures of this system and process now. */
MemoryRoom readMemoryRoom();

/** A figure for the user: whole megabytes (MiB), or gigabytes with one decimal from 10 GB on. */
juce::String memoryText (juce::int64 bytes);

} // namespace core
