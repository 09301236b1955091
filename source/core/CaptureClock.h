#pragma once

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

//==============================================================================
/**
    Tells from the arrival times of the device's blocks whether the driver's ring buffer
    overflowed: JUCE's ALSA backend lets a late reader go on without an error, and the
    frames it missed are silently replaced by later ones.

    The device produces frames at its rate from an origin that is never later than the
    arrival of a block minus the frames delivered up to its end; the latest such bound is a
    conservative estimate of that origin. A block that arrives when more frames than the ring
    holds must have been produced since the frames already delivered has lost audio.
    The estimate may creep later by a few hundred parts per million, so that a device
    clock a little slower than the computer's is not taken for lateness.

    Used by the audio thread alone; reset() between takes from the same thread.
*/
class CaptureClock
{
public:
    /** Starts over: the next block is the first one measured. A rate or ring of 0 measures nothing. */
    void reset (double sampleRate, double ringFrames) noexcept;

    /** Returns true when audio was lost just before this block (one loss, counted once). */
    bool blockArrived (double nowMs, int numFrames) noexcept;

private:
    double framesPerMs = 0.0, ring = 0.0;
    double originMs = 0.0, lastMs = 0.0, delivered = 0.0;
    bool started = false;
};

} // namespace core
