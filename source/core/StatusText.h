#pragma once

#include <juce_core/juce_core.h>

namespace core
{

//==============================================================================
/** Bytes of sample data that one block of one channel adds to the recorded count. */
juce::int64 bytesForBlock (int numSamples, int bitsPerSample) noexcept;

/** Data rate of a recording: bits x rate x channels / 8, in single precision. */
float bytesPerSecond (int bitsPerSample, float sampleRateHz, int numChannels) noexcept;

/** "Disk space: 1024.00 Mb", or "Disk space: " alone when nothing is free or the volume is unknown. */
juce::String diskSpaceText (juce::int64 freeBytes);

/** "Time remaining (rec): " and the time the free space holds at the data rate, in Sec,
    Min or Hours; "..." when the data rate is not positive. The free space is the volume's
    own figure, which a running take's written bytes have already left.
*/
juce::String timeRemainingText (juce::int64 freeBytes, float bytesPerSec);

/** "Space occupied: 0.50 Mb". */
juce::String spaceOccupiedText (juce::int64 occupiedBytes);

/** The elapsed-time counter, "hh:mm:ss.t", from two millisecond-counter stamps
    (unsigned arithmetic, so a wrap of the counter in between does no harm).
*/
juce::String counterText (juce::uint32 startMs, juce::uint32 nowMs);

} // namespace core
