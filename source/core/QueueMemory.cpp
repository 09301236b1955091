/*
 * Works out in bytes what a take's queues need and how much memory the process can still claim.
 * readMemoryRoom takes a fresh snapshot from /proc and the soft resource limits, and usableBytes
 * reduces it to one figure. Throughout, -1 marks a bound that is absent or unreadable, so it is
 * skipped, not read as zero room.
 */
#include "QueueMemory.h"

#include <sys/resource.h>

#include <limits>

namespace core
{

namespace
{
juce::int64 softLimit (int resource)
{
    rlimit limit {};

    if (::getrlimit (resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
        || limit.rlim_cur > (rlim_t) std::numeric_limits<juce::int64>::max())
        return -1;

    return (juce::int64) limit.rlim_cur;
}
} // namespace

juce::int64 takeQueueBytes (int numChannels, double sampleRate)
{
    // As each writer sizes its queue: whole samples of the rate.
    const auto queueSamples = (juce::int64) queueSeconds * (juce::int64) sampleRate;
    // Two channels at 48000 Hz: 2 * (240000 * 4 + 65536) = 2051072 bytes.
    return (juce::int64) juce::jmax (0, numChannels) * (queueSamples * (juce::int64) sizeof (float) + perChannelExtraBytes);
}

juce::int64 usableBytes (const MemoryRoom& room)
{
    auto least = std::numeric_limits<juce::int64>::max();

    const auto bound = [&least] (juce::int64 limit, juce::int64 used)
    {
        // Usage already past its limit counts as no room, not as a negative amount.
        if (limit >= 0)
            least = juce::jmin (least, juce::jmax ((juce::int64) 0, limit - used));
    };

    bound (room.systemAvailable, 0);
    bound (room.addressSpaceLimit, room.addressSpaceUsed);
    bound (room.dataLimit, room.dataUsed);

    // Still the starting value, so no bound applied and no margin is taken.
    if (least == std::numeric_limits<juce::int64>::max())
        return least;

    constexpr juce::int64 leastMargin = 64 * 1024 * 1024;
    // The quarter takes over above 256 MiB: 1 GiB leaves 768 MiB, 100 MiB leaves 36 MiB.
    return juce::jmax ((juce::int64) 0, least - juce::jmax (leastMargin, least / 4));
}

juce::int64 procFigureBytes (const juce::String& procText, const juce::String& key)
{
    for (const auto& line : juce::StringArray::fromLines (procText))
    {
        // The colon keeps a key from matching a longer one that begins with it.
        if (! line.startsWith (key + ":"))
            continue;

        const auto figure = line.fromFirstOccurrenceOf (":", false, false).trim();

        if (! figure.containsOnly ("0123456789 kB") || ! figure.containsAnyOf ("0123456789"))
            return -1;

        return figure.getLargeIntValue() * (figure.endsWith ("kB") ? 1024 : 1);
    }

    return -1;
}

MemoryRoom readMemoryRoom()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();

    MemoryRoom room;
    room.systemAvailable = procFigureBytes (juce::File ("/proc/meminfo").loadFileAsString(), "MemAvailable");
    room.addressSpaceLimit = softLimit (RLIMIT_AS);
    // An unreadable figure counts as 0, since subtracting -1 would raise the room above the limit.
    room.addressSpaceUsed = juce::jmax ((juce::int64) 0, procFigureBytes (status, "VmSize"));
    room.dataLimit = softLimit (RLIMIT_DATA);
    room.dataUsed = juce::jmax ((juce::int64) 0, procFigureBytes (status, "VmData"));
    return room;
}

juce::String memoryText (juce::int64 bytes)
{
    constexpr juce::int64 mebi = 1024 * 1024;

    if (bytes >= 10 * 1024 * mebi)
        return juce::String ((double) bytes / (double) (1024 * mebi), 1) + " GB";

    // Rounds up, so a single byte shows as 1 MB.
    return juce::String ((bytes + mebi - 1) / mebi) + " MB";
}

} // namespace core
