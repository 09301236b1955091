/*
 * Turns recorder figures into display text: sizes and rates are computed in single precision, then
 * formatted with a fixed label, and no function keeps state between calls.
 */
#include "StatusText.h"

namespace core
{

static constexpr float perKilo = 1.0f / 1024.0f;

static juce::String twoDecimals (float value)
{
    return juce::String (value, 2, false);
}

juce::int64 bytesForBlock (int numSamples, int bitsPerSample) noexcept
{
    // Widened to 64 bits before multiplying. Whole bytes per sample are counted: 512 samples at 24
    // bits give 1536.
    return (juce::int64) numSamples * (bitsPerSample / 8);
}

float bytesPerSecond (int bitsPerSample, float sampleRateHz, int numChannels) noexcept
{
    return (float) bitsPerSample * sampleRateHz * (float) numChannels * 0.125f;
}

juce::String diskSpaceText (juce::int64 freeBytes)
{
    juce::String text ("Disk space: ");

    if (freeBytes != 0)
        text << twoDecimals ((float) freeBytes * perKilo * perKilo) << " Mb";

    return text;
}

juce::String timeRemainingText (juce::int64 freeBytes, float bytesPerSec)
{
    juce::String text ("Time remaining (rec): ");

    // Written as a negated comparison so a NaN rate also ends here, as does zero, before the
    // division below.
    if (! (bytesPerSec > 0.0f))
        return text + "...";

    const auto seconds = (float) freeBytes / bytesPerSec;

    if (seconds < 60.0f)
        text << juce::String (seconds) << " Sec";
    else if (seconds < 3600.0f)
        text << twoDecimals (seconds / 60.0f) << " Min";
    else
        text << twoDecimals (seconds / 3600.0f) << " Hours";

    return text;
}

juce::String spaceOccupiedText (juce::int64 occupiedBytes)
{
    return "Space occupied: " + twoDecimals ((float) occupiedBytes * perKilo * perKilo) + " Mb";
}

juce::String counterText (juce::uint32 startMs, juce::uint32 nowMs)
{
    const juce::uint32 elapsedMs = nowMs - startMs;
    const auto seconds = (float) (elapsedMs / 1000.0);

    const auto whole = (int) seconds;
    // Both parts are truncated, never rounded up, so the counter can't run ahead: 3725500 ms is
    // 3725.5 s, whole 3725 and tenths 37255 % 10 = 5, shown as 01:02:05.5.
    const auto tenths = ((int) (seconds * 10)) % 10;

    auto twoDigits = [] (int v) { return juce::String (v).paddedLeft ('0', 2); };

    juce::String text;
    text << twoDigits (whole / 3600) << ":" << twoDigits ((whole % 3600) / 60) << ":"
         << twoDigits (whole % 60) << "." << juce::String (tenths);
    return text;
}

} // namespace core
