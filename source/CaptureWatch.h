#pragma once

#include "core/CaptureClock.h"
#include "core/SleepWatch.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>

//==============================================================================
/**
    Whether the input device is still delivering, and how much audio a take lost.

    Dropouts are found two ways:
    - the audio thread times every block's arrival (core::CaptureClock): a block that comes
      later than the driver's ring buffer could hold means the driver overwrote audio nobody
      had read, which JUCE's ALSA backend passes over silently. One such gap is one dropout;
    - the status timer compares the monotonic and boot-time clocks (core::SleepWatch): a
      machine that slept lost that time's audio, one dropout, said with its length.

    A stopped device is found by the status timer from the count of blocks: a device that no
    longer plays, or that delivers nothing for longer than JUCE's ALSA thread waits for it,
    is lost, unplugged or stalled, and the take must end.

    Threads: blockArrived() is the audio thread's; everything else is the message thread's.
    The two meet only in atomics, and the capture clock is handed its new ring through an
    epoch count, so the audio thread never waits and never allocates.
*/
class CaptureWatch
{
public:
    /** What a take lost, to be said to the user. */
    struct Losses
    {
        int dropouts = 0;
        juce::int64 sleptNs = 0;   // of those, the time the machine slept
    };

    //==============================================================================
    /** The audio thread, once per block: counts the block, and a dropout when audio was lost
        before it while `recording`. Real-time safe. */
    void blockArrived (int numFrames, bool recording) noexcept;

    //==============================================================================
    /** Record, just before the take starts: measures from the ring `device` holds, and starts
        the device watch, the dropout count and the sleep watch afresh. */
    void startTake (juce::AudioIODevice& device);

    /** The status timer, while a take runs: a sleep since the last look is a dropout. */
    void lookForSleep();

    /** The status timer, while a take runs: true when `device` (the open one, or none) has
        stopped delivering audio. */
    bool deviceStopped (juce::AudioIODevice* device);

    /** What the running or ended take lost, cleared so that it is said once. */
    Losses takeLosses() noexcept;

    //==============================================================================
    /** Dropouts counted in the running take so far. */
    int dropouts() const noexcept             { return dropoutCount.load (std::memory_order_relaxed); }
    /** The ring buffer, in frames, that a block's lateness is measured against (0 before a take). */
    double ringFrames() const noexcept        { return captureRingFrames.load (std::memory_order_relaxed); }

    /** Reads the clocks that tell a suspended machine; replaceable so tests can make it sleep. */
    std::function<core::SleepClocks()> readSleepClocks { core::readSleepClocks };

    /** Longer without a block while this process runs, and the device counts as stopped.
        JUCE's ALSA thread waits up to 2 s for a device before it reads again. */
    static constexpr juce::uint32 stallLimitMs = 2500;

    /** A status tick this late means the whole process was held (stopped, swapped out, a
        debugger): the device did not get the time to deliver, so it gets a fresh window. */
    static constexpr juce::uint32 lateTickMs = 500;

private:
    //==============================================================================
    // The audio thread's.
    core::CaptureClock captureClock;
    juce::uint32 captureClockSeen = 0;   // the epoch it measures in

    // Handed from the message thread to the audio thread: set, then the epoch counted up.
    std::atomic<double> captureRate { 0.0 }, captureRingFrames { 0.0 };
    std::atomic<juce::uint32> captureClockEpoch { 0 };

    // Written by both.
    std::atomic<juce::uint32> callbackCount { 0 };
    std::atomic<int> dropoutCount { 0 };
    std::atomic<juce::int64> sleptNs { 0 };

    // The message thread's.
    core::SleepWatch sleepWatch;
    juce::uint32 watchedCallbacks = 0, lastProgressMs = 0, lastWatchMs = 0;
};
