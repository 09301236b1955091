#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace core
{

//==============================================================================
/** One look at the two clocks that tell a suspended machine: CLOCK_MONOTONIC stands still
    while the machine sleeps, CLOCK_BOOTTIME goes on.
*/
struct SleepClocks
{
    std::int64_t monotonicNs = 0, boottimeNs = 0;
};

/** Reads both clocks, the monotonic one right after the boot-time one, so a thread
    preempted in between errs towards a smaller difference, never a larger one. A pair
    that took more than a millisecond is read again (a few times at most).
*/
SleepClocks readSleepClocks() noexcept;

//==============================================================================
/**
    Tells from successive clock readings how long the machine slept in between.

    Both clocks count the same ticks and a time daemon slews them alike; the kernel moves
    one against the other only on resume, by the time slept. So their difference is
    constant while the machine runs, and grows by exactly the sleep. What else a reading
    can be off by is the time between its two reads: microseconds, a millisecond at worst
    (readSleepClocks). A suspend and resume takes a second or more, so a growth of a
    quarter of a second is a sleep and nothing smaller is one.

    Used by one thread; reset() when a take starts.
*/
class SleepWatch
{
public:
    static constexpr std::int64_t thresholdNs = 250'000'000;

    /** Starts over: the next reading is the one later readings are measured against. */
    void reset() noexcept;

    /** The time slept since the previous reading (0 for none, or for the first reading),
        each sleep reported once. */
    std::int64_t sleptNs (SleepClocks) noexcept;

private:
    std::int64_t difference = 0;
    bool started = false;
};

/** "The computer slept for 12.3 s during the recording.", or empty when it did not sleep. */
juce::String sleptSentence (std::int64_t sleptNs);

} // namespace core
