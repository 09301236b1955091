#include "SleepWatch.h"

#include <time.h>

namespace core
{
namespace
{
std::int64_t nanoseconds (clockid_t clock) noexcept
{
    timespec t {};
    clock_gettime (clock, &t);
    return (std::int64_t) t.tv_sec * 1'000'000'000 + t.tv_nsec;
}
} // namespace

SleepClocks readSleepClocks() noexcept
{
    // Monotonic read after boot time: a late monotonic read makes the difference smaller,
    // which can hide a moment of sleep but never invent one.
    constexpr std::int64_t closeEnoughNs = 1'000'000;
    SleepClocks reading;

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto before = nanoseconds (CLOCK_MONOTONIC);
        reading.boottimeNs = nanoseconds (CLOCK_BOOTTIME);
        reading.monotonicNs = nanoseconds (CLOCK_MONOTONIC);

        if (reading.monotonicNs - before <= closeEnoughNs)
            break;
    }

    return reading;
}

//==============================================================================
void SleepWatch::reset() noexcept
{
    started = false;
}

std::int64_t SleepWatch::sleptNs (SleepClocks reading) noexcept
{
    const auto now = reading.boottimeNs - reading.monotonicNs;

    if (! started)
    {
        started = true;
        difference = now;
        return 0;
    }

    const auto grown = now - difference;

    // Below the threshold it is how far the readings are apart, not a sleep: the largest
    // difference seen is the truest (a reading errs only towards a smaller one).
    if (grown <= thresholdNs)
    {
        difference = juce::jmax (difference, now);
        return 0;
    }

    difference = now;
    return grown;
}

juce::String sleptSentence (std::int64_t sleptNs)
{
    if (sleptNs <= 0)
        return {};

    return "The computer slept for " + juce::String ((double) sleptNs / 1.0e9, 1) + " s during the recording.";
}

} // namespace core
