#pragma once

// What the endurance tests measure a leak by.

#include <juce_core/juce_core.h>

#include <unistd.h>

namespace testing_support
{
/** Resident memory of this process, from the kernel's own count. */
inline juce::int64 residentBytes()
{
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/statm").loadFileAsString(), false);
    return fields[1].getLargeIntValue() * (juce::int64) sysconf (_SC_PAGESIZE);
}

inline juce::String mebibytes (juce::int64 bytes)
{
    return juce::String ((double) bytes / (1024.0 * 1024.0), 2) + " MiB";
}

/** Growth allowed between warm-up and the end: a leak of one buffer per take or per device
    change (tens of kilobytes at least) grows far beyond it over a hundred of them. */
constexpr juce::int64 allowedGrowth = 4 * 1024 * 1024;

} // namespace testing_support
