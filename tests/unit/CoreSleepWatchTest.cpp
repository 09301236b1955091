// The sleep watch: the difference of the two clocks that tell a suspended machine.
#include "core/SleepWatch.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
constexpr std::int64_t ms = 1'000'000, s = 1'000 * ms;

//==============================================================================
struct WatchCase
{
    const char* what;
    std::vector<core::SleepClocks> readings;   // (monotonic, boot time), in order
    std::vector<std::int64_t> expectedSlept;   // what each reading reports
};

// The two clocks of a machine that booted 10 s before monotonic time began and has slept
// `sleptBefore` since.
core::SleepClocks at (std::int64_t monotonic, std::int64_t sleptBefore = 0)
{
    return { monotonic, monotonic + 10 * s + sleptBefore };
}

const std::vector<WatchCase> watchCases {
    { "the first reading is where measuring starts, whatever the clocks' difference",
      { at (5 * s, 3 * s) }, { 0 } },
    { "awake for hours: the difference stands still",
      { at (1 * s), at (3600 * s), at (7200 * s), at (36000 * s) }, { 0, 0, 0, 0 } },
    { "a five-second sleep is told once, by the reading after it",
      { at (1 * s), at (2 * s, 5 * s), at (3 * s, 5 * s), at (4 * s, 5 * s) }, { 0, 5 * s, 0, 0 } },
    { "each of two sleeps is told with its own length",
      { at (1 * s), at (2 * s, 2 * s), at (3 * s, 2 * s), at (4 * s, 62 * s) }, { 0, 2 * s, 0, 60 * s } },
    { "a growth up to the threshold is how far a reading's two reads were apart, not a sleep",
      { at (1 * s), at (2 * s, 250 * ms), at (3 * s, 250 * ms) }, { 0, 0, 0 } },
    { "just past the threshold it is a sleep",
      { at (1 * s), at (2 * s, 250 * ms + 1) }, { 0, 250 * ms + 1 } },
    { "small growths do not add up to a sleep",
      { at (1 * s), at (2 * s, 200 * ms), at (3 * s, 200 * ms), at (4 * s, 200 * ms) }, { 0, 0, 0, 0 } },
    { "a first reading that erred small is corrected by the next, not taken for a sleep later",
      { at (1 * s, -200 * ms), at (2 * s), at (3 * s, 100 * ms) }, { 0, 0, 0 } },
    { "a reading that erred small does not lower what later ones are measured against",
      { at (1 * s), at (2 * s, -200 * ms), at (3 * s, 100 * ms) }, { 0, 0, 0 } },
};

TEST (SleepWatch, TellsEachSleepOnceWithItsLength)
{
    for (const auto& c : watchCases)
    {
        core::SleepWatch watch;
        std::vector<std::int64_t> reported;

        for (const auto& reading : c.readings)
            reported.push_back (watch.sleptNs (reading));

        EXPECT_EQ (reported, c.expectedSlept) << c.what;
    }

    // After a reset the next reading starts afresh: a sleep between takes is no take's.
    core::SleepWatch watch;
    EXPECT_EQ (watch.sleptNs (at (1 * s)), 0);
    watch.reset();
    EXPECT_EQ (watch.sleptNs (at (2 * s, 30 * s)), 0);
    EXPECT_EQ (watch.sleptNs (at (3 * s, 30 * s)), 0);
    EXPECT_EQ (watch.sleptNs (at (4 * s, 31 * s)), 1 * s);
}

TEST (SleepWatch, TheRealClocksOfAnAwakeMachineShowNoSleep)
{
    core::SleepWatch watch;
    const auto first = core::readSleepClocks();
    // Boot time counts every moment monotonic time does; the monotonic clock is read last,
    // so on a machine that never slept it may be the later by the time between the reads.
    EXPECT_GE (first.boottimeNs - first.monotonicNs, -1 * ms);
    EXPECT_EQ (watch.sleptNs (first), 0);

    juce::Thread::sleep (400);   // longer than the threshold: time awake is no sleep
    const auto second = core::readSleepClocks();
    EXPECT_GE (second.monotonicNs - first.monotonicNs, 400 * ms);
    EXPECT_EQ (watch.sleptNs (second), 0);
}

TEST (SleepWatch, TheSentenceNamesTheTimeSleptInTenthsOfASecond)
{
    const struct { std::int64_t slept; const char* sentence; } cases[] {
        { 0, "" },
        { 5 * s, "The computer slept for 5.0 s during the recording." },
        { 12 * s + 340 * ms, "The computer slept for 12.3 s during the recording." },
        { 251 * ms, "The computer slept for 0.3 s during the recording." },
        { 3723 * s, "The computer slept for 3723.0 s during the recording." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (core::sleptSentence (c.slept), juce::String (c.sentence)) << c.slept;
}
} // namespace
