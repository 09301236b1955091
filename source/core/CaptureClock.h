#pragma once

#include <vector>

namespace core
{

//==============================================================================
/** The block size the recorder asks the device for at a rate (0: not known yet): the power
    of two nearest above 40 ms, at most 4096 frames. JUCE asks the driver for a ring of four
    blocks, so the audio thread may be kept waiting some 170 ms before audio is lost: more
    than the 100 ms a virtual machine whose host caps its CPU time is frozen for, which
    even a real-time thread cannot escape. JUCE's default of 512 frames gave 43 ms at
    48 kHz. JUCE's ALSA device offers no size above 6144 and runs any other at 512.
*/
int captureBlockSize (double sampleRate) noexcept;

/** The rate a device offering `rates` is opened at, as JUCE's device manager chooses it:
    the one asked for if offered, else the one the device reports already, else the lowest
    from 44.1 kHz up, else the first. Known before the open, it sizes the blocks of that
    one open. 0 when nothing is offered. */
double openingRate (const std::vector<double>& rates, double requested, double deviceRate) noexcept;

//==============================================================================
/**
    Tells from the arrival times of the device's blocks whether the driver's ring buffer
    overflowed: JUCE's ALSA backend lets a late reader go on without an error, and the
    frames it missed are silently replaced by later ones.

    The device produces frames at its rate from an origin that is never later than the
    arrival of a block minus the frames delivered up to its end. The earliest such bound of
    the last few seconds estimates that origin: a block that arrives when more frames than
    the ring holds must have been produced since the frames already delivered has lost audio.

    Only recent bounds count, because the device's clock and the computer's drift apart: a
    sound card's crystal is some tens of parts per million off, and a time daemon slews the
    monotonic clock by up to 500 ppm. Over the window that is at most a few milliseconds,
    whatever the length of the take, so a loss just longer than the ring is still seen hours
    into a recording.

    Used by the audio thread alone; reset() between takes from the same thread.
*/
class CaptureClock
{
public:
    /** How far back the origin is looked for: long enough to hold many blocks, short enough
        that 500 ppm of drift over it stays far below the ring. */
    static constexpr double windowMs = 4000.0;

    /** Starts over: the next block is the first one measured. A rate or ring of 0 measures nothing. */
    void reset (double sampleRate, double ringFrames) noexcept;

    /** Returns true when audio was lost just before this block (one loss, counted once). */
    bool blockArrived (double nowMs, int numFrames) noexcept;

private:
    void startWindow (double nowMs, double bound) noexcept;

    double framesPerMs = 0.0, ring = 0.0;
    double delivered = 0.0;
    double olderBound = 0.0, newerBound = 0.0, newerSinceMs = 0.0;   // the earliest bounds of two half windows
    bool started = false;
};

} // namespace core
